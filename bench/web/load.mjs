// Load figures of the browser edition on loopback, from a real
// tarvex-server: cold (a fresh profile: nothing cached), warm (a second
// start, the service worker holding the shell) and the compressed bytes a
// cold start transfers. Each is the median of RUNS starts; a start ends
// when the first screen has been laid out and drawn. Then the share of a
// core the page's main thread takes over 5 s with the main screen showing.
//   node bench/web/load.mjs [RUNS]      (after scripts/test or the web and dev builds)
import {startService, startBrowser, openApp} from "../../tests/web/harness.mjs";

const runs = Number(process.argv[2] || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// From the navigation's start to the first screen: the app's first repaint
// recorded controls.
async function firstScreen(page) {
  await page.waitForFunction(() => window.tarvex.screen().length > 0, {polling: 5, timeout: 20000});
  return page.evaluate(() => performance.now());
}

const service = await startService();
const cold = [];
const warm = [];
let bytes = 0;
let idle = 0;
try {
  for (let i = 0; i < runs; ++i) {
    const chromium = await startBrowser();
    const page = await openApp(chromium.browser, service.origin, {key: service.key});
    cold.push(await firstScreen(page));
    bytes = await page.evaluate(() => {
      const nav = performance.getEntriesByType("navigation")[0];
      return performance.getEntriesByType("resource").reduce((sum, e) => sum + e.transferSize, nav.transferSize);
    });
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, {timeout: 10000});
    await page.reload();
    await page.waitForFunction(() => window.tarvex && window.tarvex.started(), {timeout: 20000});
    warm.push(await firstScreen(page));
    if (i === runs - 1) {
      await page.evaluate(() => window.tarvex.run("accept"));
      await page.evaluate(() => window.tarvex.run("press Skip"));
      await page.evaluate(() => window.tarvex.run("wait-for Status: Ready"));
      const busy = async () => (await page.metrics()).TaskDuration;
      const before = await busy();
      await new Promise((r) => setTimeout(r, 5000));
      idle = (await busy()) - before;
    }
    await chromium.close();
  }
} finally {
  await service.stop();
}
console.log(`cold start to the first screen: median ${median(cold).toFixed(0)} ms of ${runs} (${cold.map((x) => x.toFixed(0)).join(", ")})`);
console.log(`warm start (service worker): median ${median(warm).toFixed(0)} ms of ${runs} (${warm.map((x) => x.toFixed(0)).join(", ")})`);
console.log(`transferred on a cold start: ${(bytes / 1024).toFixed(0)} KiB`);
console.log(`idle on the main screen: ${(idle / 5 * 100).toFixed(1)}% of a core (main thread)`);
