// A photo through the phone's camera: Chromium hands the page the frames of
// an MJPEG file as the back camera; the app captures one, sends it with the
// question, and the service keeps it with the machine's history. A camera
// the browser refuses is said on screen in words.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {readFileSync, writeFileSync} from "node:fs";
import path from "node:path";
import {useServiceAndBrowsers, openApp, run, screen, layout, shot} from "./harness.mjs";

// A drive's display showing a red fault code on black, 1280x720, as MJPEG:
// JPEG frames one after another.
function cameraFile(dir) {
  const frame = path.join(dir, "frame.jpg");
  execFileSync("convert", ["-size", "1280x720", "xc:black", "-fill", "red", "-font", "DejaVu-Sans-Bold", "-pointsize",
                           "160", "-gravity", "center", "-annotate", "+0+0", "F0004", "-type", "TrueColor",
                           "-quality", "92", frame]);
  const bytes = readFileSync(frame);
  const file = path.join(dir, "camera.mjpeg");
  writeFileSync(file, Buffer.concat(Array(8).fill(bytes)));
  return file;
}

const setup = useServiceAndBrowsers({
  camera: (service) => ["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                        `--use-file-for-fake-video-capture=${cameraFile(service.dir)}`],
  refusing: ["--use-fake-device-for-media-stream", "--deny-permission-prompts"],
});

test("a photo from the back camera goes with the question, comes back with its marks as rings and is kept", async () => {
  const page = await openApp(setup.browsers.camera.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await run(page, "press Press 4");
  await run(page, "press Take image");
  await run(page, "wait-for Zoom in");
  await page.waitForFunction(() => /<image 1280x720>/.test(window.tarvex.screen()), {timeout: 10000});
  // The preview is the camera's frame: the code's red is in the middle of the screen.
  const file = await shot(page, "camera-412x915");
  const screenLayout = await layout(page);
  const preview = screenLayout.controls.find((c) => c.kind === "texture" && c.h < screenLayout.height);
  const crop = `${Math.round(preview.w)}x${Math.round(preview.h)}+${Math.round(preview.x)}+${Math.round(preview.y)}`;
  const [red, green] = execFileSync("convert", [file, "-crop", crop, "-format", "%[fx:mean.r],%[fx:mean.g]", "info:"],
                                    {encoding: "utf8"}).split(",").map(Number);
  assert.ok(red > 0.02 && green < red / 4, `the preview holds red ${red} and green ${green}`);
  await run(page, "press Capture");
  await run(page, "wait-for Image ready - tap Talk or Send");
  await run(page, "type What does the drive show?");
  await run(page, "press Send");
  // The offline guide read the code and marked it: the photo comes back with a numbered ring.
  await run(page, "wait-for Drive fault code");
  const answer = await screen(page);
  assert.match(answer, /<image 1280x720>\n<image 128x128>\n1\n1: F0+4/);
  const shown = await shot(page, "photo-rings-412x915");
  const marksLayout = await layout(page);
  const photo = marksLayout.controls.filter((c) => c.kind === "texture" && c.h < marksLayout.height)
                                    .sort((a, b) => b.w * b.h - a.w * a.h)[0];
  const box = `${Math.round(photo.w)}x${Math.round(photo.h)}+${Math.round(photo.x)}+${Math.round(photo.y)}`;
  // The frame is black and red only: what is green in it is the ring's yellow number.
  const marked = Number(execFileSync("convert", [shown, "-crop", box, "-format", "%[fx:mean.g]", "info:"],
                                     {encoding: "utf8"}));
  assert.ok(marked > 0.0005, `no ring's number on the photo (green ${marked})`);
  await run(page, "press Back");
  await run(page, "wait-for Answer received - saved to Press 4");
  const history = setup.service.admin("show-history", "Demo Plant", "Press 4");
  assert.match(history, /image=yes\tquestion=What does the drive show\?/);
  await page.close();
});

test("a camera the browser refuses is said on screen", async () => {
  const page = await openApp(setup.browsers.refusing.browser, setup.service.origin, {key: setup.service.key});
  await run(page, "accept");
  await run(page, "press Skip");
  await run(page, "press Take image");
  // The refusal comes from the browser's prompt; the next try tells the technician.
  await page.waitForFunction(() => (window.Module.tarvexRefused || {}).camera === true, {timeout: 10000});
  await run(page, "wait-for Cancel");
  await run(page, "press Cancel");
  await run(page, "press Take image");
  await run(page, "wait-for Allow the camera, then tap Take image again");
  await shot(page, "camera-refused-412x915");
  assert.doesNotMatch(await screen(page), /Zoom in/);
  await page.close();
});
