// The microphone's audio worklet: the context's samples as 16 kHz 16-bit
// mono, posted in pieces of 512 (32 ms) to the page, which hands them to the
// listening worker. A context the browser would not open at 16 kHz is
// brought down to it here.
"use strict";

const Rate = 16000;
const Piece = 512;

class Microphone extends AudioWorkletProcessor {
  constructor() {
    super();
    this.step = sampleRate / Rate;  // input samples per output sample
    this.at = 0;
    this.piece = new Int16Array(Piece);
    this.filled = 0;
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (!channel) return true;
    for (; this.at < channel.length; this.at += this.step) {
      const s = Math.max(-1, Math.min(1, channel[Math.floor(this.at)]));
      this.piece[this.filled++] = Math.round(s * 32767);
      if (this.filled === Piece) {
        this.port.postMessage(this.piece, [this.piece.buffer]);
        this.piece = new Int16Array(Piece);
        this.filled = 0;
      }
    }
    this.at -= channel.length;
    return true;
  }
}

registerProcessor("tarvex-microphone", Microphone);
