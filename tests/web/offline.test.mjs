// A phone that opened the app once starts it again without a network: the
// service worker hands out the shell, and the app says it has no network.
// A camera the browser refuses is said on screen in words.
import {test} from "node:test";
import assert from "node:assert/strict";
import {useServiceAndBrowsers, openApp, run, shot} from "./harness.mjs";

const setup = useServiceAndBrowsers();

test("a second start without a network comes from the service worker and says so", async () => {
  const page = await openApp(setup.browsers.main.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await page.evaluate(() => navigator.serviceWorker.ready);
  // The worker takes the page over once it is active; the shell is cached by then.
  await page.waitForFunction(() => navigator.serviceWorker.controller !== null, {timeout: 10000});
  await page.setOfflineMode(true);
  await page.reload();
  await page.waitForFunction(() => window.tarvex && window.tarvex.started(), {timeout: 20000});
  await run(page, "accept");
  await run(page, "wait-for No network - check Wi-Fi or mobile data");
  await shot(page, "offline-412x915");
  const fromWorker = await page.evaluate(() =>
    performance.getEntriesByType("resource").filter((e) => e.name.endsWith("tarvex.wasm")).map((e) => e.transferSize));
  assert.deepEqual(fromWorker.filter((size) => size > 0), [], "the program came over the network");
  await page.setOfflineMode(false);
  await run(page, "wait-for Connected - Demo Plant");
  await page.close();
});
