// Answers are read aloud: espeak-ng synthesises them in a worker and the
// page plays the samples through Web Audio.
import {test} from "node:test";
import assert from "node:assert/strict";
import {useServiceAndBrowsers, openApp, run, screen} from "./harness.mjs";

const setup = useServiceAndBrowsers({main: ["--autoplay-policy=no-user-gesture-required"]});

test("an answer is spoken, and Stop silences it", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await run(page, "press Skip");
  await run(page, "type The motor will not start");
  await run(page, "press Send");
  await run(page, "wait-for Answer received");
  // Read aloud: no "not read aloud" in the status, and Stop offered while it sounds.
  assert.match(await screen(page), /^Status: Answer received$/m);
  await run(page, "wait-for Stop");
  // A second of the answer's samples reached the audio output.
  await page.waitForFunction(() => window.Module.tarvexSpeech.samples > window.Module.tarvexSpeech.rate,
                             {timeout: 20000});
  await run(page, "press Stop");
  await page.waitForFunction(() => window.Module.tarvexSpeech.sources.length === 0, {timeout: 5000});
  await page.waitForFunction(() => !/\[Stop\]/.test(window.tarvex.screen()), {timeout: 5000});
  await page.close();
});
