// The worker that speaks: espeak-ng (tarvex-speech.js) synthesises each
// utterance the page sends and posts its samples back chunk by chunk.
"use strict";

// What the page sent before espeak-ng was ready waits for it.
let ready = false;
const waiting = [];
const say = ({utterance, text}) => Module.ccall("tarvex_speech_say", null, ["number", "string"], [utterance, text]);

self.Module = {
  onRuntimeInitialized() {
    ready = true;
    postMessage({ready: true, rate: Module._tarvex_speech_rate()});
    while (waiting.length) say(waiting.shift());
  },
  print(text) { console.info(text); },
  printErr(text) { console.warn(text); },
};

self.onmessage = (event) => {
  if (ready) say(event.data);
  else waiting.push(event.data);
};

importScripts("tarvex-speech.js");
