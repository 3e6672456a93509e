// Every screen of the app at a phone's portrait size and at 854x480, saved
// as screenshots (build/dev/web-shots/) for looking at, and the app's end:
// a page cannot close its tab, so closing leaves a closing screen.
import {test} from "node:test";
import assert from "node:assert/strict";
import {useServiceAndBrowsers, openApp, run, shot} from "./harness.mjs";

const setup = useServiceAndBrowsers();

for (const [width, height] of [[412, 915], [854, 480]]) {
  test(`the screens at ${width}x${height}`, async () => {
    const context = await setup.browsers.main.browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({width, height, hasTouch: true, isMobile: true});
    await page.evaluateOnNewDocument((k) => localStorage.setItem("tarvex.app-key", k), setup.service.key);
    await page.goto(setup.service.origin + "/app/");
    await page.waitForFunction(() => window.tarvex && window.tarvex.started(), {timeout: 20000});
    const size = `${width}x${height}`;
    await run(page, "wait-for I agree");
    await shot(page, `terms-${size}`);
    await run(page, "press I agree");
    await run(page, "wait-for Which machine?");
    await shot(page, `picker-${size}`);
    await run(page, "press New machine");
    await run(page, "type Line 2 Palletizer");
    await shot(page, `new-machine-${size}`);
    await run(page, "press Save");
    await run(page, "wait-for Machine: Line 2 Palletizer");
    await shot(page, `main-${size}`);
    await run(page, "press Close app");
    await run(page, "wait-for Confirm close");
    await shot(page, `close-confirm-${size}`);
    await run(page, "press Confirm close");
    await page.waitForFunction(() => !document.getElementById("notice").hidden, {timeout: 10000});
    assert.equal(await page.$eval("#notice", (n) => n.textContent), "Tarvex has closed. You can close this tab.");
    await shot(page, `closed-${size}`);
    await context.close();
  });
}
