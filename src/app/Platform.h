#pragma once

namespace tarvex {

class Clock;
class Scheduler;
class Web;
class Prefs;
class Network;
class DeviceInfo;
class DiagnosticLog;
class Host;
class GuidSource;
class SpeechRecognizerPlatform;
class Permissions;
class TtsEngine;
class Gui;
class Keyboard;
class GlassesVoice;
class CameraSource;
class JpegEncoder;

// The platform services the controller works through. The host owns every one
// of them and keeps them alive for as long as the controller exists.
struct Platform {
    const Clock& clock;
    Scheduler& scheduler;
    Web& web;
    Prefs& prefs;
    Network& network;
    const DeviceInfo& device;
    DiagnosticLog& log;
    Host& host;
    GuidSource& guids;
    // Speech
    SpeechRecognizerPlatform& recognizer;
    Permissions& permissions;  // the microphone's, and the camera's
    TtsEngine& tts;
    // Screens
    Gui& gui;
    Keyboard& keyboard;  // a platform without one says so
    // Images
    CameraSource& camera;  // a platform without a camera lists no devices
    JpegEncoder& jpeg;
    // The glasses' voice-command service; a platform without one says so.
    GlassesVoice& glasses;
};

}  // namespace tarvex
