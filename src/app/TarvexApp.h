#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/Platform.h"
#include "platform/Bytes.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/Network.h"
#include "platform/Task.h"
#include "service/AppSecrets.h"
#include "service/Records.h"
#include "service/ServerClient.h"
#include "ui/Look.h"

namespace tarvex {

class VoiceInput;
class VoiceOutput;
class CameraCapture;
class KeyboardHandle;

enum class ServerState { Checking, Connected, WrongKey, UpdateRequired, Offline, NoNetwork };

// What the status row shows; the row draws exactly this.
struct ConnectionRow {
    enum class Style { Small, Ok, Bad };
    std::string text;
    Style style = Style::Small;
    bool tryAgain = false;
    std::string warning;  // the line under the row; empty when none shows
};

// The one controller of the app. The host calls the entry points below on the
// main thread; everything else is fields and operations the screens, the
// glasses commands and the waiting routines share.
class TarvexApp {
public:
    // Defined in Session.cpp, where the owned components are complete types.
    TarvexApp(Platform platform, AppSecrets secrets);
    ~TarvexApp();
    TarvexApp(const TarvexApp&) = delete;
    TarvexApp& operator=(const TarvexApp&) = delete;

    // Entry points of the host.
    void Start();
    void Frame();
    void OnGuiEvent();
    void OnPause(bool paused);
    void OnFocus(bool focused);
    void OnQuit();

    // Session and lifecycle.
    void NewSession();
    std::string CloseButtonText() const;
    bool CloseConfirming() const;
    double CloseConfirmEnds() const;  // on the app clock
    void CloseAppButton(bool byVoice = false);
    Task CloseApp();

    // Conversation and asking.
    void AddLog(std::string line);
    void SendButton();
    void RequestSend();
    Task Send();
    // sentImageGone: the image sent with the question was replaced or dropped
    // before the answer came, so the answer's marks have nothing to go on.
    void OnReply(ReplyDto record, bool sentPhoto, bool sentImageGone = false);
    void ScrollConversation(float pages);
    // Reading answers aloud: Stop while one is read, Repeat for the last one;
    // the label of the one that applies, empty when neither does, and its action.
    // Both need a sound output: without one nothing is heard either way.
    bool ReadingAloud() const;
    bool CanRepeat() const;
    void RepeatAnswer();
    std::string ReadAloudLabel() const;
    void ReadAloudButton();

    // Talk flow.
    void StartTalking();
    void TalkButton();
    void StopTalking();
    void EndDictation();
    void ClearMessage();
    void OnHeard(std::optional<std::string> text);
    Task RestartListening(double delay);

    // Connection status.
    Task CheckConnection();
    void TryAgain();
    void UpdateNetwork();
    static ServerState Unreachable(Reachability now);
    void ApplyCheck(CheckResult result, const CheckDto& record);
    ConnectionRow ConnectionRowText() const;
    // The status line's text for the connection as it stands ("Ready" once the check answered).
    std::string ConnectionStatusText() const;
    void ShowConnectionStatus();
    void SetConnectionStatus(std::string text);
    void DrawConnectionRow();

    // Terms and safety.
    std::string AgreementKey() const;
    void AcceptAgreement();
    void DismissSafety();
    Task SendAgreement();
    void DrawTerms(Rect area, std::string_view buttonText, const std::function<void()>& onButton);
    void DrawSafety(Rect area);

    // Machine history: the session's machine and the picker that chooses it.
    void SetHistory(bool on);
    void HistoryTurnedOff();
    void OpenMachinePicker();
    Task LoadMachines();
    void PickMachine(const MachineDto& machine);
    void SkipMachine();
    void ChangeMachine();
    void PickerBack();
    void StartNewMachine();
    void CancelNewMachine();
    Task SaveNewMachine();
    int PageCount() const;
    std::vector<MachineDto> PageMachines() const;
    bool PickingMachine() const;
    void DrawPickMachine(Rect area);
    std::vector<std::string> PickMachineButtons() const;
    bool OnPickMachineCommand(std::string_view word);

    // Screens: the look, the router, the main screen and the pieces other screens share.
    void MakeStyles();
    void DrawScreen();
    void DrawMain(Rect area);
    std::string TextBox(std::string_view id, std::string text, int maxLength, bool multiline, float height);
    void CloseKeyboard();
    // The on-screen keyboard goes; a box being typed into with keys keeps them.
    void HideKeyboard();
    void HandleConvDrag();
    // What the recognizer has heard so far of the current turn.
    std::string PartialText() const;
    // A turn of dictation runs: its pauses are timed frame by frame.
    bool Dictating() const { return dictating; }

    // Image screens: the camera and the last image with the answer's marks.
    bool CameraOpen() const;
    void OpenCamera();
    void Capture();
    void DrawCamera(Rect area);
    void DrawMarkup(Rect area);
    void DrawCompactMarkup(Rect area, float buttonHeight);

    // Glasses commands: the phrases valid now, their hand-over to the
    // glasses, and the entry points the glasses' service calls.
    std::vector<std::string> GlassesButtons() const;
    std::vector<std::string> CurrentGlassesCommands() const;
    std::vector<std::string> GlassesNames() const;
    void UpdateGlassesCommands();
    void OnGlassesCommand(std::string_view command);
    void OnGlassesCommandDictation(std::string_view text);
    void OnGlassesCommandDictationError(std::string_view reason);
    // The service cannot listen (no microphone, no speech model).
    void OnGlassesCommandsUnavailable(std::string_view reason);
    void LogVoiceCommandsDown();
    std::string voiceCommandsDown;  // why they cannot listen; empty while they can

    // Session and lifecycle (closing is final; the app quits).
    std::string sessionId;
    bool sessionUsed = false;
    bool closing = false;
    double closeAskedAt = -100;
    // Asked by voice: the window counts from when the glasses are offered
    // "Confirm close", and allows for the recognizer's wait for the end.
    bool closeAskedByVoice = false;
    bool closeOfferPending = false;
    std::string statusBeforeClose;  // shown again when the confirmation runs out

    // Device components, made at start-up.
    std::unique_ptr<VoiceInput> voice;
    std::unique_ptr<VoiceOutput> speaker;
    std::unique_ptr<CameraCapture> cam;

    // Conversation and asking: the draft, the status line and the log (newest first).
    static constexpr std::size_t LogLines = 40;
    std::string message;
    std::string status;
    std::deque<std::string> log;
    bool busy = false;
    // The attached image's JPEG; shared with the request that sends it, never changed.
    SharedBytes photoBytes;
    ImagePtr photoThumb;
    ImagePtr lastPhoto;
    std::optional<std::vector<MarkDto>> lastMarks;
    std::string marksReply;
    std::string lastAnswer;         // what Repeat reads again
    bool silentOutputSaid = false;  // the status row said once that answers are not heard

    // Talk flow: the dictation state the per-frame step reads.
    static constexpr double QuietStop = 2.0;
    static constexpr double ListenTimeout = 30.0;
    bool dictating = false;
    std::uint64_t dictationRound = 0;  // counts StartTalking, so a restart knows its own dictation
    bool sendNow = false;
    bool heardThisRound = false;
    double lastHeardTime = 0;
    double stopRequestedTime = -1;
    std::string lastPartialSeen;

    // Connection status: the app's view of the service and the company settings.
    ServerState serverState = ServerState::Checking;
    bool checkRunning = false;
    double lastCheckAt = -1000;
    Reachability lastReach = Reachability::NoNetwork;
    std::string company;
    std::string warning;
    std::string checkCause;        // why the last check did not reach the service; empty when unknown
    std::string connectionStatus;  // the status line the connection set last

    // Glasses commands: what was last handed to the glasses, and when.
    static constexpr double GlassesCommandsResend = 4.0;
    static constexpr std::array<std::string_view, 10> NumberWords = {"one", "two",   "three", "four", "five",
                                                                     "six", "seven", "eight", "nine", "ten"};
    std::string glassesCommandsKey;
    double glassesCommandsSentAt = -100;

    // Machine history: the company's machines and the session's choice among them.
    static constexpr int MachinesPerPage = 5;
    // The name box takes at most this many characters; dictated names are cut to it.
    static constexpr int MachineNameLength = 100;
    bool history = false;
    bool pickMachine = false;
    std::optional<std::vector<MachineDto>> machines;
    bool machinesLoading = false;
    std::string machinesError;
    std::int32_t machinePage = 0;
    bool newMachineMode = false;
    bool creatingMachine = false;
    std::string newMachineName;
    std::string newMachineError;
    std::int32_t machineId = 0;
    std::string machineName;
    bool machineSkipped = false;
    bool pickerCanGoBack = false;
    std::int32_t backMachineId = 0;
    std::string backMachineName;
    bool backSkipped = false;

    // Look and layout: the textures bg, ring, labelBg, statusBg, made once; the
    // styles and lengths (label ... connBadStyle, rowH, pad, scrollBarW) with the
    // screen size they were built for, rebuilt when it changes.
    LookTextures textures;
    Look look;

    // Main screen: the shared scroll view and the on-screen keyboard. A
    // screen shorter than ShortRows rows shows a small thumbnail; one shorter
    // than CompactRows shows one row of buttons, and moreControls puts the
    // session's in place of the asking ones.
    static constexpr float ShortRows = 10;
    static constexpr float CompactRows = 9;
    bool moreControls = false;
    Vec2 convScroll;
    Rect convRect;
    bool convDragging = false;
    std::unique_ptr<KeyboardHandle> kb;
    std::optional<std::string> kbFor;

    // Image screens: the markup screen is wanted (it shows only with a last image).
    static constexpr int JpegQuality = 82;
    bool showMarkup = false;
    Vec2 markupScroll;             // of the text beside the image on a short screen
    double cameraOpenedAt = -100;  // a camera with no frame for a while is said to be missing
    bool cameraMissingLogged = false;

    // Terms and safety.
    bool showAgreement = false;
    bool showSafety = true;
    bool agreementSending = false;

private:
    void Run(Task task);
    double Now() const;
    void ExpireCloseWarning();
    std::string NewSessionId();
    void ClearMarkup();
    void DropImages();
    void StartAgreementRule();
    void OnAskFailed(const std::string& sent, const RequestFailure& request);
    void OnCheckDone(CheckResult result, const CheckDto& record);
    bool TermsResendAsked(const CheckDto& record) const;
    void KeepSentImage();

    // The parts of the screens.
    void DrawChosenScreen(Rect area);
    bool ShortScreen(Rect area) const;
    bool CompactMain(Rect area) const;
    void DrawMachineLine(bool compact);
    float MessageBoxHeight(Rect area, bool compact, bool smallThumb) const;
    void DrawTalkRow();
    void DrawCompactControls();
    void DrawStatusWithThumbnail();
    std::string StatusLineText() const;
    void DrawStatusLine();
    void DrawSessionRow();
    void DrawConversation();
    void RecordScrollView();
    void DrawNewMachineForm();
    void DrawMachineList();
    void DrawMachineButtons();
    bool OnNewMachineFormCommand(std::string_view word);
    bool NamingMachine() const;
    void NameMachineAsHeard(std::string_view heard);
    bool OnMachineListCommand(std::string_view word);
    std::string KeyboardBox(std::string_view id, std::string text, int maxLength, bool multiline, float height);
    void OpenKeyboard(std::string_view id, const std::string& text, int maxLength, bool multiline);
    bool DraggingAllowed() const;

    // The glasses commands' own steps.
    void StartGlassesBridge();
    std::vector<std::string> MainGlassesButtons() const;
    void RunGlassesCommand(const std::string& command, bool byPosition);
    void RunGlassesPhrase(const std::string& phrase);
    void TakeGlassesMessages();

    // The components and the talk flow's own steps.
    void AttachComponents();
    void TickComponents();
    void StopSpeaking();
    void StopListening();
    void Speak(const std::string& text);
    void SayIfSilent();
    void AskPermissions();
    bool Listen();
    void DictationStep();
    void TrackPartial(double now);
    void CheckQuiet(double now);
    bool TakeHeard(const std::string& text);
    void AddDictation(const std::string& text, const std::string& command);
    void SendHeard();
    void OnTurnWithoutText();
    bool HasSomethingToSend() const;

    // The parts of the image screens.
    void DrawCameraButtons(Rect row);
    void DrawZoomLabel(Rect area);
    std::string MarkupText(Rect image);
    void DrawLeader(Vec2 ring, Vec2 point, float radius);

    Platform platform;
    ServerClient server;
};

}  // namespace tarvex
