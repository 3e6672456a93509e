// The README's example in the browser edition against a real service: the
// terms, the machine picker, a typed question and its answer saved to the
// machine. Once through the script commands (as the desktop's --script),
// once as a technician does it: taps on the screen and the phone's keyboard.
import {test} from "node:test";
import assert from "node:assert/strict";
import {useServiceAndBrowsers, openApp, run, screen, layout, shot, centreOf} from "./harness.mjs";

const setup = useServiceAndBrowsers();

test("the README's script saves the answer to the machine", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await shot(page, "picker-412x915");
  await run(page, "press Press 4");
  await run(page, "type The motor will not start");
  await run(page, "press Send");
  await run(page, "wait-for Answer received - saved to Press 4");
  await shot(page, "answer-412x915");
  const history = setup.service.admin("show-history", "Demo Plant", "Press 4");
  assert.match(history, /question=The motor will not start/);
  assert.match(history, /answer=\S/);
  await page.close();
});

test("a script command that cannot happen is refused with the desktop's words", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "timeout 1");
  await assert.rejects(run(page, "press No such button"),
                       /script line 2: press No such button: no enabled button "No such button" took a press within 1 s/);
  await assert.rejects(run(page, "frobnicate"), /frobnicate/);
  // The app goes on taking commands after a failure.
  await run(page, "accept");
  await page.close();
});

test("by touch and the phone's keyboard, as a technician does it", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key, width: 854, height: 480});
  await run(page, "wait-for I understand");  // the terms were agreed on this browser before
  await shot(page, "safety-854x480");
  const tap = async (kind, text) => {
    const at = await centreOf(page, kind, text);
    await page.touchscreen.tap(at.x, at.y);
  };
  await tap("button", "I understand");
  await run(page, "wait-for Conveyor 2");
  await tap("button", "Conveyor 2");
  await run(page, "wait-for Send");
  await tap("textArea");
  await page.keyboard.type("Belt slips under load");
  await run(page, "wait-for Belt slips under load");
  await page.keyboard.press("Enter");
  await run(page, "wait-for Answer received - saved to Conveyor 2");
  await shot(page, "answer-854x480");
  assert.match(setup.service.admin("show-history", "Demo Plant", "Conveyor 2"), /question=Belt slips under load/);
  assert.doesNotMatch(await screen(page), /went wrong/);
  await page.close();
});

test("a phone keyboard's words and its backspace, which send no key codes, reach the text box", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await run(page, "press Skip");
  await run(page, "wait-for Send");
  const at = await centreOf(page, "textArea");
  await page.touchscreen.tap(at.x, at.y);
  await page.waitForFunction(() => document.activeElement === document.getElementById("keyboard"));
  // As a phone's keyboard does it: the word lands in the box, then a backspace deletes what the box holds.
  await page.evaluate(() => {
    const box = document.getElementById("keyboard");
    box.value += "Pumps";
    box.dispatchEvent(new InputEvent("input", {inputType: "insertText", data: "Pumps"}));
    box.value = "";
    box.dispatchEvent(new InputEvent("input", {inputType: "deleteContentBackward"}));
  });
  await run(page, "wait-for Pump");
  const text = (await layout(page)).controls.find((c) => c.kind === "textArea").text;
  assert.equal(text, "Pump");
  await page.close();
});

test("a tap quicker than a frame still presses the button", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "wait-for TERMS OF USE");
  // "I agree" on this browser's first start, "I understand" on later ones.
  const notice = (await layout(page)).controls.find((c) => c.kind === "button" && /^I (agree|understand)$/.test(c.text));
  const at = {x: notice.x + notice.w / 2, y: notice.y + notice.h / 2};
  // Down and up in one task: both reach the app in the same frame.
  await page.evaluate(({x, y}) => {
    const canvas = document.getElementById("canvas");
    const options = {clientX: x, clientY: y, pointerId: 7, pointerType: "touch", isPrimary: true, bubbles: true};
    canvas.dispatchEvent(new PointerEvent("pointerdown", {...options, button: 0, buttons: 1}));
    canvas.dispatchEvent(new PointerEvent("pointerup", {...options, button: 0, buttons: 0}));
  }, at);
  await run(page, "wait-for Which machine?");
  await page.close();
});
