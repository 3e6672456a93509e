// Glasses voice commands in the browser: Chromium hands the page a recording
// of commands said one after the other as the microphone; the desktop's
// command spotter hears them in the listening worker, each against the
// phrases of the screen showing when it ends, and the app acts on them as
// on the desktop. The script only watches.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import path from "node:path";
import {useServiceAndBrowsers, openApp, run, screen, shot} from "./harness.mjs";

// Through the terms, the picker and the main screen to the closing screen.
// On the picker, other screens' commands come first: they must be heard as
// themselves and do nothing there (heard against the picker's phrases alone,
// "new session" was taken for "New machine" and "Press 4" was never chosen).
const commands = ["i agree", "capture", "new session", "confirm close", "press four", "close app", "confirm close"];

// As the desktop tests record commands said in a row: espeak-ng's voice at
// an easy pace (at its own 175 words a minute the desktop hears "close app"
// as "stop" too), 16 kHz mono, each phrase with a gap after it, in a quiet
// room's hiss; a long quiet ends it, since Chromium plays the file round and round.
function recording(dir) {
  const parts = commands.map((text, i) => {
    const raw = path.join(dir, `command-${i}-raw.wav`);
    const part = path.join(dir, `command-${i}.wav`);
    execFileSync("espeak-ng", ["-s", "140", "-w", raw, text]);
    execFileSync("sox", ["-R", raw, "-r", "16000", "-c", "1", "-b", "16", part, "pad", "0.3", "1.5"]);
    return part;
  });
  const speech = path.join(dir, "commands-speech.wav");
  const padded = path.join(dir, "commands-padded.wav");
  const noise = path.join(dir, "commands-noise.wav");
  const file = path.join(dir, "commands.wav");
  execFileSync("sox", ["-R", ...parts, speech]);
  execFileSync("sox", ["-R", speech, padded, "pad", "1", "20"]);
  execFileSync("sox", ["-R", padded, noise, "synth", "whitenoise", "vol", "0.002"]);
  execFileSync("sox", ["-R", "-m", "-v", "1", padded, "-v", "1", noise, file]);
  return file;
}

const setup = useServiceAndBrowsers({
  glasses: (service) => ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                         `--use-file-for-fake-audio-capture=${recording(service.dir)}`,
                         "--autoplay-policy=no-user-gesture-required"],
  refusing: ["--use-fake-device-for-media-stream", "--deny-permission-prompts"],
});

test("spoken commands alone agree, pick a machine by its name and not by another screen's command, ask to close and close", async () => {
  const page = await openApp(setup.browsers.glasses.browser, setup.service.origin,
                             {key: setup.service.key, query: "?glasses"});
  // What each screen listened for and each utterance was heard as, for a failure's message.
  const heard = () => page.consoleLines.filter((l) => l.includes("Glasses ")).join("\n");
  try {
    await run(page, "timeout 40");
    await run(page, "wait-for I agree");
    await shot(page, "glasses-terms-412x915");
    await run(page, "wait-for Conveyor 2");
    await shot(page, "glasses-picker-412x915");
    await run(page, "wait-for Machine: Press 4");
    await shot(page, "glasses-main-412x915");
    await run(page, "wait-for Closing erases this conversation");
    await shot(page, "glasses-close-confirm-412x915");
    await page.waitForFunction(() => !document.getElementById("notice").hidden, {timeout: 20000});
  } catch (e) {
    assert.fail(`${e.message}\n${heard()}\n${await screen(page)}`);
  }
  assert.match(await page.evaluate(() => document.getElementById("notice").textContent), /Tarvex has closed/);
  assert.equal(await page.evaluate(() => window.Module.tarvexGlasses), undefined, "the microphone was let go");
  await shot(page, "glasses-closed-412x915");
  await page.close();
});

test("a microphone the browser refuses the glasses is said on screen", async () => {
  const page = await openApp(setup.browsers.refusing.browser, setup.service.origin,
                             {key: setup.service.key, query: "?glasses"});
  await run(page, "wait-for Voice commands cannot listen: the microphone is not allowed");
  await shot(page, "glasses-microphone-refused-412x915");
  // Touch still works the app.
  await run(page, "accept");
  await run(page, "wait-for Conveyor 2");
  await page.close();
});
