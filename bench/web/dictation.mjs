// Dictation's word error through the whole browser path against the desktop
// build's, on bench/speech's held-out sentences spoken by espeak-ng: the
// browser hears each recording as its microphone (Chromium's fake device,
// the page's AudioWorklet at 16 kHz, the listening worker), the desktop app
// as --speech-input; both dictate it into the question box with Talk, and
// the box's text is scored against the sentence. A sentence's closing
// "send" is left unsaid: spoken, it sends the question instead of leaving it
// in the box (dictation_compare counts it apart).
//   node bench/web/dictation.mjs [--voices en-us,en-us+f3] [--desktop PROGRAM] [--sentences FILE [--show]]
// --show prints what each side heard: for sentences of your own, never the held-out ones.
import {execFileSync, spawn} from "node:child_process";
import {readFileSync} from "node:fs";
import path from "node:path";
import {startService, startBrowser, openApp} from "../../tests/web/harness.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const voices = option("--voices", "en-us,en-us+f3").split(",");
const desktop = option("--desktop", path.join(root, "build/dev/apps/tarvex/tarvex"));
const sentencesFile = option("--sentences", path.join(root, "bench/speech/heldout.txt"));
const show = process.argv.includes("--show") && process.argv.includes("--sentences");
const sentences = readFileSync(sentencesFile, "utf8").split("\n")
  .filter((l) => l.trim() && !l.startsWith("#")).map((l) => l.trim().replace(/ send$/, ""));

// As dictation_compare records them, with a long quiet after: Chromium plays the file round and round.
function recording(dir, voice, i, text) {
  const stem = path.join(dir, `${voice}-${i}`);
  execFileSync("espeak-ng", ["-v", voice, "-w", `${stem}-raw.wav`, text]);
  execFileSync("sox", ["-R", `${stem}-raw.wav`, "-r", "16000", "-c", "1", "-b", "16", `${stem}-speech.wav`, "pad", "0.3", "8"]);
  execFileSync("sox", ["-R", `${stem}-speech.wav`, `${stem}-noise.wav`, "synth", "whitenoise", "vol", "0.002"]);
  execFileSync("sox", ["-R", "-m", "-v", "1", `${stem}-speech.wav`, "-v", "1", `${stem}-noise.wav`, `${stem}.wav`]);
  return `${stem}.wav`;
}

// Word-level edit distance.
function errors(reference, heard) {
  const r = reference.split(/\s+/).filter(Boolean);
  const h = heard.toLowerCase().split(/\s+/).filter(Boolean);
  let row = h.map((_, j) => j + 1);
  row.unshift(0);
  for (let i = 1; i <= r.length; ++i) {
    const next = [i];
    for (let j = 1; j <= h.length; ++j)
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (r[i - 1] === h[j - 1] ? 0 : 1));
    row = next;
  }
  return row[h.length];
}

const box = (screen) => (/^\{(.*)\}$/m.exec(screen) || [, ""])[1];

async function inBrowser(service, wav) {
  const chromium = await startBrowser(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                                       `--use-file-for-fake-audio-capture=${wav}`, "--autoplay-policy=no-user-gesture-required"]);
  try {
    const page = await openApp(chromium.browser, service.origin, {key: service.key});
    // The turn's result, then the next frame's box: the app listens on for
    // more, and Chromium plays the recording again.
    return box(await page.evaluate(async () => {
      await window.tarvex.run("accept");
      await window.tarvex.run("press Skip");
      const turnEnded = new Promise((resolve) => {
        const worker = window.Module.tarvexListenWorker();
        worker.addEventListener("message", (e) => {
          if (e.data.kind === "results" || e.data.kind === "error") resolve();
        });
      });
      await window.tarvex.run("press Talk");
      await Promise.race([turnEnded, new Promise((r) => setTimeout(r, 40000))]);
      await new Promise((r) => setTimeout(r, 300));
      return window.tarvex.screen();
    }));
  } finally {
    await chromium.close();
  }
}

function onDesktop(service, dir, wav) {
  return new Promise((resolve) => {
    const keyFile = path.join(dir, "key.txt");
    execFileSync("sh", ["-c", `printf '%s\\n' "$0" > "$1"`, service.key, keyFile]);
    const app = spawn(desktop, ["--headless", "--screen", "412x915", "--server-url", service.origin, "--app-key-file",
                                keyFile, "--data-dir", path.join(dir, `desktop-${path.basename(wav)}`), "--speech-input",
                                wav, "--script", "-"], {stdio: ["pipe", "pipe", "ignore"]});
    let out = "";
    app.stdout.on("data", (d) => (out += d));
    app.on("exit", () => resolve(box(out.slice(out.lastIndexOf("--- screen")))));
    app.stdin.end("timeout 40\naccept\npress Skip\npress Talk\nwait-for Tap Send, Talk to add more\nquit\n");
  });
}

const service = await startService();
const tally = {browser: {words: 0, errors: 0}, desktop: {words: 0, errors: 0}};
try {
  for (const voice of voices) {
    for (const [i, text] of sentences.entries()) {
      const wav = recording(service.dir, voice, i, text);
      const [web, native] = await Promise.all([inBrowser(service, wav), onDesktop(service, service.dir, wav)]);
      const words = text.split(" ").length;
      for (const [side, heard] of [["browser", web], ["desktop", native]]) {
        tally[side].words += words;
        tally[side].errors += errors(text, heard);
      }
      if (show) console.log(`${text}\n  browser: ${web}\n  desktop: ${native}`);
      process.stderr.write(".");
    }
  }
} finally {
  await service.stop();
}
process.stderr.write("\n");
const rate = (t) => (100 * t.errors / t.words).toFixed(1);
console.log(`${sentences.length} sentences of ${path.basename(sentencesFile)} x ${voices.join(", ")}: ${tally.browser.words} words`);
console.log(`browser (AudioWorklet, worker): ${rate(tally.browser)}% word error`);
console.log(`desktop build (--speech-input): ${rate(tally.desktop)}% word error`);
