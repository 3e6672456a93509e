// Dictation in the browser: Chromium hands the page a recorded question as
// the microphone; pocketsphinx hears it in the listening worker with the
// desktop's dictation model, and the transcript becomes the question. A
// microphone the browser refuses is said on screen in words.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import path from "node:path";
import {useServiceAndBrowsers, openApp, run, screen, shot} from "./harness.mjs";

// A sentence the dictation model was not built from, as the desktop's dictation test says it.
const question = "the hydraulic pump on the press is leaking oil";
const heard = ["hydraulic pump", "press", "leaking oil"];

// The question as the desktop tests record it: espeak-ng's voice at 16 kHz
// mono in a quiet room's hiss, with a long quiet after it, since Chromium
// plays the file round and round.
function recording(dir) {
  const raw = path.join(dir, "question-raw.wav");
  const speech = path.join(dir, "question-speech.wav");
  const noise = path.join(dir, "question-noise.wav");
  const file = path.join(dir, "question.wav");
  execFileSync("espeak-ng", ["-s", "175", "-w", raw, question]);
  execFileSync("sox", ["-R", raw, "-r", "16000", "-c", "1", "-b", "16", speech, "pad", "1", "12"]);
  execFileSync("sox", ["-R", speech, noise, "synth", "whitenoise", "vol", "0.002"]);
  execFileSync("sox", ["-R", "-m", "-v", "1", speech, "-v", "1", noise, file]);
  return file;
}

const setup = useServiceAndBrowsers({
  microphone: (service) => ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                            `--use-file-for-fake-audio-capture=${recording(service.dir)}`,
                            "--autoplay-policy=no-user-gesture-required"],
  refusing: ["--use-fake-device-for-media-stream", "--deny-permission-prompts"],
});

test("a dictated question becomes the question, and Send has it answered and kept", async () => {
  const page = await openApp(setup.browsers.microphone.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await run(page, "press Press 4");
  await run(page, "press Talk");
  // The model loads on the first Talk; the transcript comes once the question's silence ends the turn.
  await page.waitForFunction((words) => words.every((w) => /^\{.*\}$/m.exec(window.tarvex.screen())?.[0].includes(w)),
                             {timeout: 30000}, heard);
  await shot(page, "dictated-412x915");
  // The recognizer's model came once and is kept for the next start, offline too.
  assert.ok(await page.evaluate(async () => {
    for (const name of await caches.keys()) if (await (await caches.open(name)).match("tarvex-listen.data")) return true;
    return false;
  }), "the service worker kept the recognizer's model");
  await run(page, "press Send");
  await run(page, "wait-for Answer received - saved to Press 4");
  const history = setup.service.admin("show-history", "Demo Plant", "Press 4");
  const asked = /question=(.*)/.exec(history)?.[1] || "";
  for (const words of heard) assert.ok(asked.includes(words), `"${words}" in the question asked: ${history}`);
  await page.close();
});

test("a microphone the browser refuses is said on screen", async () => {
  const page = await openApp(setup.browsers.refusing.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await run(page, "press Skip");
  // The browser answers its prompt after the turn began: the turn ends saying so.
  await run(page, "press Talk");
  await run(page, "wait-for AI: The microphone is not allowed. Tap Talk and try again.");
  assert.equal(await page.evaluate(() => window.Module.tarvexRefused.microphone), true);
  // The next Talk knows the answer and asks for the microphone at once.
  await run(page, "press Talk");
  await run(page, "wait-for Allow the microphone, then tap Talk again");
  await shot(page, "microphone-refused-412x915");
  assert.doesNotMatch(await screen(page), /Listening/);
  await page.close();
});
