// The worker that listens: pocketsphinx (tarvex-listen.js, its model in
// tarvex-listen.data) hears the audio the page hands over and posts the
// turn's events back; the glasses' phrases and their own stream of audio
// come here too. What the page sent before the model was loaded waits.
"use strict";

let turns = 0;
const waiting = [];

function handle(m) {
  if (m.start) {
    Module._tarvex_listen_start(turns, m.start.partial ? 1 : 0, m.start.silenceMillis, m.start.noSpeechMillis);
  } else if (m.audio) {
    const at = Module._malloc(m.audio.length * 2);
    Module.HEAP16.set(m.audio, at >> 1);
    Module._tarvex_listen_audio(turns, at, m.audio.length);
    Module._free(at);
  } else if (m.stop) {
    Module._tarvex_listen_stop(turns);
  } else if (m.abandon) {
    Module._tarvex_listen_abandon(turns, m.abandon);
  } else if (m.glassesCommands !== undefined) {
    const o = m.glassesCommands;
    Module.ccall("tarvex_glasses_commands", null, ["number", "string", "string", "string", "number", "number"],
                 [turns, o.phrases, o.names, o.elsewhere, m.reading ? 1 : 0, m.drop ? 1 : 0]);
  } else if (m.glassesAudio) {
    const at = Module._malloc(m.glassesAudio.length * 2);
    Module.HEAP16.set(m.glassesAudio, at >> 1);
    Module._tarvex_glasses_audio(turns, at, m.glassesAudio.length);
    Module._free(at);
  }
}

self.Module = {
  onRuntimeInitialized() {
    turns = Module._tarvex_listen_new();
    while (waiting.length) handle(waiting.shift());
  },
  print(text) { console.info(text); },
  printErr(text) { console.warn(text); },
};

self.onmessage = (event) => {
  if (turns) handle(event.data);
  else waiting.push(event.data);
};

importScripts("tarvex-listen.js");
