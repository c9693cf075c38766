// Tests of the installer's web page in headless Chromium, driven by puppeteer-core:
//   node page_test.mjs CASE
// with the settings below in the environment (tests/machine/web/CMakeLists.txt sets them).
// Cases: screens, sound, music, install, foreign_archive, escaping_archive, release.
//
//   MVK_WEB_PAGE       the built page (build/web)
//   MVK_NODE_MODULES   node_modules with puppeteer-core and fflate
//   MVK_DEMO_RELEASE   the demo release (mvkpreview runs there)
//   MVK_PREVIEW        mvkpreview
//   MVK_RADRENDER      radrender, MVK_TUNE_RAD the tune built into the program
//   MVK_DEMO_PAYLOAD   the demo archives' files, MVK_DOS_DIR the DOS programs (QUORBX.EXE)
//   MVK_MKRELEASE      mkrelease, MVK_RELEASE_FIXTURE a release's source folder (case release),
//   MVK_TEST_WORK      where that case keeps mkrelease's private build between runs
//   CHROMIUM           the browser (default: chromium on PATH)
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';

const env = process.env;
const testCase = process.argv[2];

function fail(message) {
  console.error(`FAIL: ${message}`);
  process.exit(1);
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function need(name) {
  if (!env[name]) fail(`${name} is not set`);
  return env[name];
}

// A build that could not make the page fails here, never passes.
let pageDir = need('MVK_WEB_PAGE');
if (!fs.existsSync(path.join(pageDir, 'index.html')))
  fail(`no web page in ${pageDir}: the build made none (emscripten and npm are needed; ` +
       'scripts/setup.sh installs them)');
const nodeModules = need('MVK_NODE_MODULES');
const puppeteerMain = path.join(nodeModules, 'puppeteer-core/lib/esm/puppeteer/puppeteer-core.js');
if (!fs.existsSync(puppeteerMain)) fail(`puppeteer-core is not installed in ${nodeModules}`);
const puppeteer = (await import(pathToFileURL(puppeteerMain))).default;
const fflate = (await import(pathToFileURL(path.join(nodeModules, 'fflate/esm/index.mjs'))));

function findChromium() {
  if (env.CHROMIUM) return env.CHROMIUM;
  for (const dir of (env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (fs.existsSync(candidate)) return candidate;
    }
  }
  fail('no chromium on PATH (set CHROMIUM)');
}

// --- a web server for the page, as a static server sends it --------------------------------------
const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};

function serve(replacements = {}) {
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir)) {
      response.writeHead(403);
      response.end();
      return;
    }
    const send = (data) => {
      response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
      response.end(data);
    };
    if (replacements[name]) return send(replacements[name]);
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end();
        return;
      }
      send(data);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function withPage(run, replacements = {}) {
  const server = await serve(replacements);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mvk-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: findChromium(), headless: true, args,
                                          userDataDir: profile});
  try {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.setViewport({width: 760, height: 460});
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.waitForFunction(() => window.mvk && mvk.running, {timeout: 30000});
    await run(page);
    check(errors.length === 0, `errors in the page: ${errors.join('; ')}`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- the screens, pixel for pixel with mvkpreview's -----------------------------------------------
function previewScreens() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'mvk-web-screens-'));
  execFileSync(need('MVK_PREVIEW'), [out], {cwd: need('MVK_DEMO_RELEASE'), stdio: 'inherit'});
  return out;
}

// Waits until the canvas shows the picture, and says how far it is from it when it never does.
async function expectScreen(page, png, what) {
  const url = 'data:image/png;base64,' + fs.readFileSync(png).toString('base64');
  const result = await page.evaluate(async (url, timeoutMs) => {
    const picture = new Image();
    picture.src = url;
    await picture.decode();
    const scratch = document.createElement('canvas');
    scratch.width = picture.width;
    scratch.height = picture.height;
    const context = scratch.getContext('2d');
    context.drawImage(picture, 0, 0);
    const want = context.getImageData(0, 0, picture.width, picture.height).data;
    const screen = document.getElementById('screen');
    const deadline = performance.now() + timeoutMs;
    let differing = -1;
    let first = null;
    for (;;) {
      const got = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
      differing = 0;
      first = null;
      if (picture.width !== screen.width || picture.height !== screen.height) {
        differing = Infinity;
      } else {
        for (let i = 0; i < want.length; i += 4) {
          if (want[i] !== got[i] || want[i + 1] !== got[i + 1] || want[i + 2] !== got[i + 2]) {
            if (first === null)
              first = {x: i / 4 % screen.width, y: Math.floor(i / 4 / screen.width),
                       want: [want[i], want[i + 1], want[i + 2]], got: [got[i], got[i + 1], got[i + 2]]};
            ++differing;
          }
        }
      }
      if (differing === 0 || performance.now() > deadline)
        return {differing, first, size: [picture.width, picture.height]};
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }, url, 15000);
  check(result.differing === 0,
        `${what}: ${result.differing} pixels differ from ${path.basename(png)} ` +
        `(${result.size.join('x')}); the first: ${JSON.stringify(result.first)}`);
}

async function screensCase() {
  const screens = previewScreens();
  try {
    await expectScreens(screens);
  } finally {
    fs.rmSync(screens, {recursive: true, force: true});
  }
}

async function expectScreens(screens) {
  const runs = [
    {name: 'title', keys: []},
    {name: 'menu', keys: ['Enter']},
    {name: 'credits', keys: ['Enter', 'F1']},
    {name: 'info', keys: ['Enter', '1']},
    {name: 'list', keys: ['Enter', '2']},
  ];
  for (const run of runs) {
      await withPage(async (page) => {
        // Enter leads from the title to the menu, the next key to the screen of the run.
        const shown = ['title', 'menu'];
        for (const [k, key] of run.keys.entries()) {
          await expectScreen(page, path.join(screens, `${shown[k]}.png`), `before ${key}`);
          await page.keyboard.press(key);
        }
        await expectScreen(page, path.join(screens, `${run.name}.png`), run.name);
        console.log(`${run.name}: equal to mvkpreview's, pixel for pixel`);
      });
  }
}

// --- the sound: it starts at the first key, in the worklet -----------------------------------------
async function soundCase() {
  await withPage(async (page) => {
    await sleep(500);
    const before = await page.evaluate(() => ({audio: mvk.audio !== null,
                                                notice: document.getElementById('notice').textContent}));
    check(!before.audio, 'the sound started before any key');
    check(/key/.test(before.notice), `the page does not say how to start the sound: "${before.notice}"`);
    await page.keyboard.press('Shift');
    await page.waitForFunction(() => mvk.soundNode !== null && mvk.audio.state === 'running',
                               {timeout: 20000});
    const after = await page.evaluate(() => document.getElementById('notice').textContent);
    check(after === '', `the notice stays after the sound started: "${after}"`);
    console.log('sound: the worklet plays after the first key');
  });
}

// --- the card's writes against radrender's capture of the same tune --------------------------------
function readDro(file) {
  const d = fs.readFileSync(file);
  check(d.toString('latin1', 0, 8) === 'DBRAWOPL', `${file} is no DRO capture`);
  const pairs = d.readUInt32LE(12);
  const shortDelay = d[23], longDelay = d[24], mapLength = d[25];
  const map = d.subarray(26, 26 + mapLength);
  const writes = [];
  let t = 0;
  for (let i = 0, p = 26 + mapLength; i < pairs; ++i, p += 2) {
    const code = d[p], value = d[p + 1];
    if (code === shortDelay) t += value + 1;
    else if (code === longDelay) t += (value + 1) * 256;
    else writes.push({t, reg: map[code & 0x7F], value});
  }
  return writes;
}

// The registers an OPL2 has: a DRO capture holds writes to these alone.
function chipRegister(reg) {
  if ([0x01, 0x02, 0x03, 0x04, 0x08, 0xBD].includes(reg)) return true;
  for (const group of [0xA0, 0xB0, 0xC0])
    if (reg >= group && reg <= group + 8) return true;
  const group = reg & 0xE0, slot = reg & 0x1F;
  const operatorGroup = (reg >= 0x20 && reg < 0xA0) || (reg >= 0xE0 && reg <= 0xF5);
  if (!operatorGroup || group === 0xA0 || group === 0xC0) return false;
  return slot <= 0x15 && (slot & 7) < 6;
}

async function musicCase() {
  const seconds = 20;
  const dro = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mvk-web-dro-')), 'tune.dro');
  execFileSync(need('MVK_RADRENDER'), [need('MVK_TUNE_RAD'), dro, String(seconds)]);
  // The player's writes up to the end; the end's silencing is the capture's, not the tune's.
  const want = readDro(dro).filter((w) => w.t < seconds * 1000);
  fs.rmSync(path.dirname(dro), {recursive: true, force: true});
  await withPage(async (page) => {
    const divisor = await page.evaluate(() => Module._web_pit_divisor());
    const periodMs = (divisor || 65536) * 1000 / 1193182;
    // Wait until the page has played as many ticks as the capture holds, and a little more.
    const ticks = Math.ceil(seconds * 1000 / periodMs) + 20;
    await page.waitForFunction((n) => Module._web_timer_interrupts() >= n,
                               {timeout: (seconds + 40) * 1000, polling: 500}, ticks);
    const log = await page.evaluate(() => Array.from(mvk.cardWrites));
    const got = [];
    for (let i = 0; i < log.length; i += 4)
      if (chipRegister(log[i])) got.push({reg: log[i], value: log[i + 1], tick: log[i + 2]});
    // The card test and the card's resets come first; both start the tune with the test register.
    const startAt = got.findIndex((g) => g.reg === 0x01);
    const wantFrom = want.findIndex((w) => w.reg === 0x01);
    check(startAt >= 0 && wantFrom >= 0, 'no start of the tune in the writes');
    want.splice(0, wantFrom);
    const firstTimed = want.findIndex((w) => w.t > 0);
    const tick0 = got[startAt + firstTimed].tick;
    const t0 = want[firstTimed].t;
    for (let k = 0; k < want.length; ++k) {
      const w = want[k], g = got[startAt + k];
      check(g !== undefined, `the page stopped after ${k} of ${want.length} writes`);
      const wantTick = k < firstTimed ? null : Math.round((w.t - t0) / periodMs);
      const gotTick = k < firstTimed ? null : g.tick - tick0;
      check(g.reg === w.reg && g.value === w.value && gotTick === wantTick,
            `write ${k}: the page wrote ${g.reg.toString(16)}h = ${g.value.toString(16)}h on tick ` +
            `${gotTick}, radrender ${w.reg.toString(16)}h = ${w.value.toString(16)}h at ${w.t} ms ` +
            `(tick ${wantTick})`);
    }
    console.log(`music: ${want.length} writes in ${seconds} s as radrender's, tick for tick`);
  });
}

// --- a full installation and its zip -----------------------------------------------------------
async function install(page, destination) {
  await page.keyboard.press('Enter');
  await sleep(300);
  await page.keyboard.press('3');
  await sleep(300);
  await page.keyboard.type(destination);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => mvk.exitCode !== null, {timeout: 30000});
  return page.evaluate(() => {
    const cells = Module.HEAPU8.subarray(Module._web_video_memory(), Module._web_video_memory() + 4000);
    const rows = [];
    for (let r = 0; r < 25; ++r) {
      let text = '';
      for (let c = 0; c < 80; ++c) text += String.fromCharCode(cells[(r * 80 + c) * 2]);
      rows.push(text.trimEnd());
    }
    return {code: mvk.exitCode, screen: rows.join('\n')};
  });
}

function filesUnder(dir, prefix = '') {
  const out = {};
  for (const entry of fs.readdirSync(dir, {withFileTypes: true})) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) Object.assign(out, filesUnder(full, prefix + entry.name + '/'));
    else out[prefix + entry.name] = fs.readFileSync(full);
  }
  return out;
}

async function installCase() {
  await withPage(async (page) => {
    const end = await install(page, 'GAMES');
    check(end.code === 0, `exit code ${end.code}; the screen:\n${end.screen}`);
    check(/Installation Complete!/.test(end.screen), `no "Installation Complete!":\n${end.screen}`);
    await page.waitForSelector('#download:not([hidden])', {timeout: 10000});
    const link = await page.evaluate(() => ({name: document.getElementById('download').download,
                                             text: document.getElementById('download').textContent}));
    check(link.name === 'GAMES.zip', `the download is named ${link.name}`);
    const zipBytes = await page.evaluate(async () => {
      const response = await fetch(document.getElementById('download').href);
      return Array.from(new Uint8Array(await response.arrayBuffer()));
    });
    const files = fflate.unzipSync(new Uint8Array(zipBytes));
    const want = {};
    const payload = need('MVK_DEMO_PAYLOAD');
    for (const archive of ['DEMO1', 'DEMO2'])
      for (const [name, data] of Object.entries(filesUnder(path.join(payload, archive))))
        want['GAMES/' + name] = data;
    const dosProgram = path.join(need('MVK_DOS_DIR'), 'QUORBX.EXE');
    if (fs.existsSync(dosProgram)) want['GAMES/QUORBX.EXE'] = fs.readFileSync(dosProgram);
    const gotFiles = Object.keys(files).filter((n) => !n.endsWith('/')).sort();
    check(JSON.stringify(gotFiles) === JSON.stringify(Object.keys(want).sort()),
          `the zip holds ${gotFiles.join(', ')}; the demo's files are ${Object.keys(want).sort().join(', ')}`);
    for (const [name, data] of Object.entries(want))
      check(Buffer.compare(Buffer.from(files[name]), data) === 0, `${name} differs from the demo's`);
    console.log(`install: ${gotFiles.length} files in ${link.name}, as the demo's archives hold them`);
  });
}

// An archive of another kind: the extractor "could not be started", nothing offered.
async function foreignArchiveCase() {
  const zipLike = Buffer.alloc(10240, 0);
  zipLike.write('PK\x03\x04 not a tar archive', 'latin1');
  await withPage(async (page) => {
    const end = await install(page, 'GAMES');
    check(end.code === 1, `exit code ${end.code}; the screen:\n${end.screen}`);
    check(/Installation failed!/.test(end.screen) && /could not be started/.test(end.screen) &&
          /DEMO2\.TAR/.test(end.screen), `the farewell does not name the failure:\n${end.screen}`);
    await sleep(500);
    const offered = await page.evaluate(() => !document.getElementById('download').hidden);
    check(!offered, 'a zip is offered after a failed installation');
    console.log('foreign archive: the installation failed as with an extractor that could not start');
  }, {'/release/DEMO2.TAR': zipLike});
}

// --- a release of our own made by mkrelease --web ----------------------------------------------
async function releaseCase() {
  const work = need('MVK_TEST_WORK');
  fs.mkdirSync(work, {recursive: true});
  const source = fs.mkdtempSync(path.join(work, 'source-'));
  const out = path.join(fs.mkdtempSync(path.join(work, 'out-')), 'release');
  try {
    fs.cpSync(need('MVK_RELEASE_FIXTURE'), source, {recursive: true});
    const members = {'CORE.TAR': ['zephyr', '#!/bin/sh\necho Zephyr runs\n'],
                     'DATA.TAR': ['menu.txt', 'espresso, filter\n'],
                     'EXTRA.TAR': ['extra.txt', 'an extra\n']};
    for (const [archive, [name, text]] of Object.entries(members)) {
      const payload = fs.mkdtempSync(path.join(work, 'payload-'));
      fs.writeFileSync(path.join(payload, name), text);
      execFileSync('tar', ['--format=ustar', '-c', '-f', path.join(source, archive), '-C', payload, name]);
      fs.rmSync(payload, {recursive: true, force: true});
    }
    execFileSync(need('MVK_MKRELEASE'), ['--preview', '--web', '--build', path.join(work, 'build'),
                                         source, out], {stdio: 'inherit'});
    check(fs.existsSync(path.join(out, 'web/index.html')), 'mkrelease --web wrote no web/index.html');
    const title = fs.readFileSync(path.join(out, 'web/index.html'), 'utf8').match(/<title>(.*)<\/title>/);
    check(title && title[1] === 'Zephyr Café 2.0', `the page's title is ${title && title[1]}`);
    pageDir = path.join(out, 'web');
    await expectScreens(path.join(out, 'preview'));
    await withPage(async (page) => {
      const end = await install(page, 'CAFE');
      check(end.code === 0 && /Installation Complete!/.test(end.screen), `the installation ended with ${end.code}:\n${end.screen}`);
      await page.waitForSelector('#download:not([hidden])', {timeout: 10000});
      const zipBytes = await page.evaluate(async () => {
        const response = await fetch(document.getElementById('download').href);
        return Array.from(new Uint8Array(await response.arrayBuffer()));
      });
      const files = fflate.unzipSync(new Uint8Array(zipBytes));
      for (const [name, text] of Object.values(members))
        check(files['CAFE/' + name] && Buffer.from(files['CAFE/' + name]).toString() === text,
              `CAFE/${name} is not in the zip as the archive holds it`);
    });
    console.log('release: the page of mkrelease --web shows the release\'s screens and installs it');
  } finally {
    fs.rmSync(source, {recursive: true, force: true});
    fs.rmSync(path.dirname(out), {recursive: true, force: true});
  }
}

// A ustar archive of one file entry, its name as given (no check of ours on the way).
function ustarWith(name, text) {
  const header = Buffer.alloc(512, 0);
  header.write(name, 0, 'latin1');
  header.write('0000644\0', 100, 'latin1');
  header.write('0000000\0', 108, 'latin1');
  header.write('0000000\0', 116, 'latin1');
  header.write(text.length.toString(8).padStart(11, '0') + '\0', 124, 'latin1');
  header.write('00000000000\0', 136, 'latin1');
  header.write('0', 156, 'latin1');
  header.write('ustar\0' + '00', 257, 'latin1');
  header.fill(' ', 148, 156);
  let sum = 0;
  for (const byte of header) sum += byte;
  header.write(sum.toString(8).padStart(6, '0') + '\0 ', 148, 'latin1');
  const data = Buffer.alloc(512, 0);
  data.write(text, 0, 'latin1');
  return Buffer.concat([header, data, Buffer.alloc(1024, 0)]);
}

// An archive whose entry would leave the destination: refused, nothing written outside.
async function escapingArchiveCase() {
  await withPage(async (page) => {
    const end = await install(page, 'GAMES');
    check(end.code === 1 && /The extractor failed on/.test(end.screen) && /DEMO2\.TAR/.test(end.screen),
          `the farewell does not name the failure (exit code ${end.code}):\n${end.screen}`);
    const outside = await page.evaluate(() =>
        ['/evil.txt', '/RELEASE/evil.txt', '/GAMES/evil.txt'].filter((f) => FS.analyzePath(f).exists));
    check(outside.length === 0, `the archive wrote ${outside.join(', ')}`);
    console.log('escaping archive: refused, nothing written outside the destination');
  }, {'/release/DEMO2.TAR': ustarWith('../evil.txt', 'out of bounds\n')});
}

const cases = {screens: screensCase, sound: soundCase, music: musicCase, install: installCase,
               foreign_archive: foreignArchiveCase, escaping_archive: escapingArchiveCase,
               release: releaseCase};
if (!cases[testCase]) fail(`usage: node page_test.mjs ${Object.keys(cases).join('|')}`);
try {
  await cases[testCase]();
} catch (error) {
  fail(error.message);
}
