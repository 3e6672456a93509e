// A phone gets onto the service through a one-time link: the link's token
// buys this browser a key of its own, kept in its storage; the same link a
// second time, or after it expired, is refused in words.
import {test} from "node:test";
import assert from "node:assert/strict";
import {useServiceAndBrowsers, run, shot} from "./harness.mjs";

const setup = useServiceAndBrowsers();

// A fresh browser profile each time, as a second phone would be.
async function openLink(link) {
  const context = await setup.browsers.main.browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({width: 412, height: 915, hasTouch: true, isMobile: true});
  await page.goto(link);
  await page.waitForFunction(() => window.tarvex && window.tarvex.started(), {timeout: 20000});
  return {page, context};
}

const notice = (page) => page.$eval("#notice", (n) => (n.hidden ? "" : n.textContent));

test("a pairing link gives the phone its own key, once", async () => {
  const link = setup.service.admin("pair-device", "Demo Plant", "--url", setup.service.origin);
  assert.match(link, /^http:\/\/127\.0\.0\.1:\d+\/app\/#pair=[0-9a-f]{64}$/);
  const first = await openLink(link);
  assert.equal(await notice(first.page), "This phone is paired with the service.");
  assert.equal(await first.page.evaluate(() => location.hash), "", "the token stayed in the address bar");
  const key = await first.page.evaluate(() => localStorage.getItem("tarvex.app-key"));
  assert.match(key, /^[0-9a-f]{64}$/);
  assert.notEqual(key, setup.service.key);
  await run(first.page, "accept");
  await run(first.page, "wait-for Connected - Demo Plant");
  await first.page.waitForFunction(() => document.getElementById("notice").hidden, {timeout: 5000});
  await shot(first.page, "paired-412x915");
  await first.context.close();

  const again = await openLink(link);
  assert.equal(await notice(again.page), "This pairing link was used already. Ask for a new one.");
  assert.equal(await again.page.evaluate(() => localStorage.getItem("tarvex.app-key")), null);
  await shot(again.page, "pairing-used-412x915");
  await again.context.close();
});

test("an expired or broken pairing link is refused in words", async () => {
  const expired = await openLink(setup.service.admin("pair-device", "Demo Plant", "--url", setup.service.origin, "--minutes", "0"));
  assert.equal(await notice(expired.page), "This pairing link has expired. Ask for a new one.");
  await expired.context.close();
  const unknown = await openLink(setup.service.origin + "/app/#pair=" + "0".repeat(64));
  assert.equal(await notice(unknown.page), "This pairing link is not known to the service. Ask for a new one.");
  await unknown.context.close();
  assert.throws(() => setup.service.admin("pair-device", "Demo Plant", "--url", "https://host/path"), /--url takes an origin/);
  assert.throws(() => setup.service.admin("pair-device", "No Such Company"), /No Such Company/);
});
