// The preview page's style sheet and script: plain CSS and JavaScript of the
// project's own, embedded so that the page needs nothing from the network.
#include "preview/preview_page.h"

namespace lfprep {

// Supplies the page's look and behaviour as two constant strings with static storage, so a caller
// neither frees nor changes them. The two halves meet the page's markup through class names and
// data attributes, so renaming one such as "current", "thumbs" or "px" means changing the style,
// the script and the markup together. In the browser, error listeners come first, then
// DOMContentLoaded sizes the pictures and wires each ".sequence" element, and the self test waits
// for the later load event. That order matters because the test reads the lists of problems,
// preloaded pictures and sequences that the earlier steps fill.
const char *previewPageStyle() {
    // The raw string ends at the first )css", so the rules must not contain that sequence. Some
    // rules carry the script's arithmetic: a section's 16 px side padding takes 32 px of its
    // clientWidth, and fit() subtracts 34, leaving 2 px spare, so wider padding needs a larger
    // number there. "position: relative" on .thumbs makes the row the offset parent, so that
    // show() can compare a thumbnail's offsetLeft with the row's scrollLeft. The "min-width: 0"
    // entries let flex items shrink below their content's width instead of widening the page,
    // which the self test reports as a failure.
    return R"css(
* { box-sizing: border-box; }
html { background: #eef0f3; }
body { margin: 0; color: #1c2228; font: 14px/1.45 system-ui, "Segoe UI", "DejaVu Sans", sans-serif; }
main { max-width: 1240px; margin: 0 auto; padding: 12px 20px 32px; }
header h1 { font-size: 20px; margin: 4px 0 2px; }
header p { margin: 0 0 6px; overflow-wrap: anywhere; }
nav a { margin-right: 14px; color: #245fa8; }
section { background: #fff; border: 1px solid #d6dbe1; border-radius: 6px; padding: 12px 16px; margin: 14px 0; }
h2 { font-size: 17px; margin: 0 0 4px; }
h3 { font-size: 14px; margin: 10px 0 4px; }
p.note { color: #56616c; margin: 0 0 10px; max-width: 110ch; }
p.missing { color: #8a4b00; margin: 4px 0; overflow-wrap: anywhere; }
code { font: 13px/1.3 "DejaVu Sans Mono", monospace; background: #f1f3f5; padding: 0 3px; overflow-wrap: break-word; }
.tables { display: flex; flex-wrap: wrap; gap: 12px 24px; }
.tables > div { flex: 1 1 440px; min-width: 0; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; font-size: 13px; }
th:first-child { width: 11.5em; }
td.v { width: 40%; }
th, td { text-align: left; vertical-align: top; padding: 3px 10px 3px 0; border-bottom: 1px solid #e9ecef; }
th { font-weight: 600; overflow-wrap: anywhere; }
td.v { font-variant-numeric: tabular-nums; overflow-wrap: break-word; }
td.m { color: #56616c; font-size: 13px; }
.gallery { display: flex; flex-wrap: wrap; gap: 16px; align-items: flex-start; }
figure { margin: 0; max-width: 100%; min-width: 0; }
figcaption { font-size: 12.5px; color: #3b454f; margin-top: 4px; overflow-wrap: anywhere; }
figcaption b { font-weight: 600; }
.dim { color: #7a858f; }
img.px { display: block; max-width: 100%; height: auto; image-rendering: pixelated; background: #000;
         outline: 1px solid #c9d0d7; }
.controls { display: flex; align-items: center; gap: 12px; margin: 8px 0 4px; }
.controls input[type=range] { flex: 1 1 auto; min-width: 0; }
.position { font-variant-numeric: tabular-nums; color: #56616c; white-space: nowrap; }
button { font: inherit; padding: 3px 14px; min-width: 76px; }
.thumbs { position: relative; display: flex; gap: 6px; overflow-x: auto; padding: 4px 2px 8px; }
.thumbs figure { flex: 0 0 auto; cursor: pointer; text-align: center; }
.thumbs figcaption { margin-top: 2px; }
.thumbs figure.current img { outline: 3px solid #245fa8; }
.thumbs figure.current figcaption { color: #245fa8; font-weight: 600; }
pre#selftest { white-space: pre-wrap; overflow-wrap: anywhere; background: #fff; border: 1px solid #d6dbe1;
               padding: 8px; }
)css";
}

// Fits every picture by a whole factor, wires the sliders, thumbnails and the
// play button, and runs the self test when the address ends in #selftest.
const char *previewPageScript() {
    // fit() gives a 100x60 picture in a 640,400 box min(6.4, 6.67), floored to 6, so 600 px wide
    // if the section has room; a 1280x400 one gets 0.5. It returns early while the natural size is
    // zero, and the lasting load listener refits the big picture after each source change. show()
    // clamps its index, while play() wraps round at 15 steps a second; moving the slider stops
    // playing first. Only the play button may be absent from a sequence. The self test moves eight
    // items from 0 to 2 and needs data-file to equal the decoded name in data-src.
    return R"js(
'use strict';
const problems = [];
// Installed before the body is parsed, so that no failed picture or script
// error escapes.
window.addEventListener('error', (event) => {
  const t = event.target;
  if (t && t !== window && t.tagName)
    problems.push('could not load ' + fileOf(t.currentSrc || t.src || t.tagName));
  else
    problems.push((event.message || 'error') + (event.filename ? ' at ' + event.filename + ':' + event.lineno : ''));
}, true);
window.addEventListener('unhandledrejection', (event) => problems.push('unhandled rejection: ' + event.reason));
const consoleError = console.error.bind(console);
console.error = (...args) => { problems.push(args.map(String).join(' ')); consoleError(...args); };

const preloads = [];
const sequences = [];

function fileOf(url) {
  const path = String(url).split(/[?#]/)[0];
  try { return decodeURIComponent(path.substring(path.lastIndexOf('/') + 1)); } catch (e) { return path; }
}

// The largest whole enlargement that fits the picture's box and the page.
function fit(img) {
  const nw = img.naturalWidth, nh = img.naturalHeight;
  if (!nw || !nh) return;
  const box = (img.dataset.box || '640,400').split(',').map(Number);
  const section = img.closest('section');
  const room = section ? section.clientWidth - 34 : box[0];
  const fits = Math.min(Math.min(box[0], room) / nw, box[1] / nh);
  // Enlarged by a whole factor; a picture larger than its box is shrunk.
  const k = fits >= 1 ? Math.floor(fits) : fits;
  img.style.width = (nw * k) + 'px';
  const figure = img.closest('.gallery figure');
  // A narrow picture keeps a caption wide enough to read.
  if (figure) figure.style.width = Math.max(Math.min(nw * k, room), 180) + 'px';
  const zoom = img.closest('figure') && img.closest('figure').querySelector('.zoom');
  if (zoom) zoom.textContent = k >= 1 ? 'shown ' + k + '\u00d7' : 'shrunk to ' + Math.round(100 * k) + '%';
}

function setUpSequence(root) {
  const items = Array.from(root.querySelectorAll('[data-src]'));
  const big = root.querySelector('img.big');
  const file = root.querySelector('.file');
  const label = root.querySelector('.label');
  const slider = root.querySelector('input[type=range]');
  const position = root.querySelector('.position');
  const button = root.querySelector('button.play');
  let current = 0, timer = null;
  function show(i) {
    current = Math.max(0, Math.min(items.length - 1, i));
    const item = items[current];
    slider.value = current;
    if (big.getAttribute('src') !== item.dataset.src) big.src = item.dataset.src;
    file.textContent = item.dataset.file;
    label.textContent = item.dataset.label;
    position.textContent = (current + 1) + ' / ' + items.length;
    for (const other of items) other.classList.toggle('current', other === item);
    if (item.tagName === 'FIGURE') {
      const row = item.parentElement;
      if (item.offsetLeft < row.scrollLeft || item.offsetLeft + item.offsetWidth > row.scrollLeft + row.clientWidth)
        row.scrollLeft = item.offsetLeft - (row.clientWidth - item.offsetWidth) / 2;
    }
  }
  function play(on) {
    if (!button) return;
    if (timer) clearInterval(timer);
    timer = on ? setInterval(() => show((current + 1) % items.length), 1000 / 15) : null;
    button.textContent = on ? 'Pause' : 'Play';
  }
  slider.addEventListener('input', () => { play(false); show(Number(slider.value)); });
  items.forEach((item, i) => item.addEventListener('click', () => show(i)));
  if (button) button.addEventListener('click', () => play(!timer));
  if (root.hasAttribute('data-preload'))
    for (const item of items) { const img = new Image(); img.src = item.dataset.src; preloads.push(img); }
  show(Number(root.dataset.start || 0));
  return { name: root.dataset.name, items, big, slider, button, get current() { return current; } };
}

function settled(img) {
  if (img.complete) return Promise.resolve();
  return new Promise((resolve) => {
    img.addEventListener('load', resolve, { once: true });
    img.addEventListener('error', resolve, { once: true });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function selfTest() {
  const out = document.getElementById('selftest');
  const lines = [];
  let pass = true;
  const all = Array.from(document.images).concat(preloads);
  await Promise.all(all.map(settled));
  const reported = new Set();
  for (const img of all) {
    const name = fileOf(img.src);
    const line = img.naturalWidth > 0 ? 'loaded ' + name + ' ' + img.naturalWidth + 'x' + img.naturalHeight
                                      : 'failed ' + name;
    if (img.naturalWidth === 0) pass = false;
    if (!reported.has(line)) lines.push(line);
    reported.add(line);
  }
  for (const img of document.images) {
    const figure = img.closest('figure');
    const caption = figure && figure.querySelector('figcaption');
    if (!caption || !caption.textContent.trim()) { lines.push('uncaptioned ' + fileOf(img.src)); pass = false; }
  }
  for (const s of sequences) {
    if (s.items.length < 2) continue;
    const before = fileOf(s.big.src);
    s.slider.value = (s.current + Math.max(1, Math.floor(s.items.length / 4))) % s.items.length;
    s.slider.dispatchEvent(new Event('input', { bubbles: true }));
    await settled(s.big);
    const after = fileOf(s.big.src);
    const ok = after !== before && after === s.items[Number(s.slider.value)].dataset.file && s.big.naturalWidth > 0;
    lines.push('slider ' + s.name + ' ' + before + ' -> ' + after + (ok ? ' ok' : ' wrong'));
    pass = pass && ok;
    if (s.button) {
      const from = s.current;
      s.button.click();
      await pause(1000);
      const to = s.current;
      s.button.click();
      const advanced = to !== from;
      lines.push('play ' + s.name + ' ' + s.items[from].dataset.file + ' -> ' + s.items[to].dataset.file +
                 (advanced ? ' ok' : ' wrong'));
      pass = pass && advanced;
    }
  }
  const root = document.documentElement;
  if (root.scrollWidth > root.clientWidth) {
    lines.push('horizontal scrolling: page ' + root.scrollWidth + ' px wide in a ' + root.clientWidth + ' px window');
    pass = false;
  }
  for (const element of document.querySelectorAll('[data-key]'))
    lines.push('setting ' + element.dataset.key + ' [' + element.textContent + ']');
  lines.push('console errors: ' + problems.length);
  for (const p of problems) lines.push('error ' + p);
  pass = pass && problems.length === 0;
  lines.push('selftest: ' + (pass ? 'pass' : 'fail'));
  out.textContent = lines.join('\n');
  out.hidden = false;
  document.title = 'selftest: ' + (pass ? 'pass' : 'fail');
}

document.addEventListener('DOMContentLoaded', () => {
  for (const img of document.querySelectorAll('img.px')) {
    if (img.complete) fit(img);
    img.addEventListener('load', () => fit(img));
  }
  window.addEventListener('resize', () => document.querySelectorAll('img.px').forEach(fit));
  for (const root of document.querySelectorAll('.sequence')) sequences.push(setUpSequence(root));
  if (location.hash === '#selftest')
    window.addEventListener('load', () => selfTest().catch((e) => {
      const out = document.getElementById('selftest');
      out.textContent = 'selftest: fail\nerror ' + e;
      out.hidden = false;
    }));
});
)js";
}

} // namespace lfprep
