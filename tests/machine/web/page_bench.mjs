// The web page's figures, measured in headless Chromium (a benchmark, not a test):
//   node page_bench.mjs PAGE_DIR NODE_MODULES [RUNS]
// - weight: what the page loads as a web server sends it with gzip (level 6), at start and
//   with the sound after the first key;
// - time from navigation to the first frame of the title out of the dark (median of RUNS);
// - CPU of all the browser's processes while the page idles in the menu, music on and off,
//   and of the same browser on about:blank.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {pathToFileURL} from 'node:url';
import zlib from 'node:zlib';

const [pageDir, nodeModules, runsText] = process.argv.slice(2);
if (!pageDir || !nodeModules) {
  console.error('usage: node page_bench.mjs PAGE_DIR NODE_MODULES [RUNS]');
  process.exit(2);
}
const runs = Number(runsText || 5);
const puppeteer = (await import(pathToFileURL(
    path.join(nodeModules, 'puppeteer-core/lib/esm/puppeteer/puppeteer-core.js')))).default;
const chromium = process.env.CHROMIUM || '/usr/bin/chromium';
const types = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Serves the page gzipped and counts the bytes it sends.
function serve(sent) {
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://page').pathname);
    if (name.endsWith('/')) name += 'index.html';
    const file = path.join(pageDir, path.normalize(name));
    fs.readFile(file, (error, data) => {
      if (error || !file.startsWith(pageDir)) {
        response.writeHead(404);
        response.end();
        return;
      }
      const body = zlib.gzipSync(data, {level: 6});
      sent.push({name, bytes: body.length, raw: data.length});
      response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                               'Content-Encoding': 'gzip', 'Cache-Control': 'no-store'});
      response.end(body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function browse(run) {
  const sent = [];
  const server = await serve(sent);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'mvk-bench-'));
  const args = ['--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                `--user-data-dir=${profile}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({executablePath: chromium, headless: true, args, userDataDir: profile});
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 760, height: 460});
    return await run(page, browser, sent, `http://127.0.0.1:${server.address().port}/`);
  } finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
}

// CPU seconds of every process of the browser so far.
// Clock ticks of /proc's times: 100 a second on Linux.
const ticks = 100;
function cpuSeconds(rootPid) {
  let total = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const pid = Number(entry), parent = Number(fields[1]);
    if (pid !== rootPid && !isDescendant(parent, rootPid)) continue;
    total += (Number(fields[11]) + Number(fields[12])) / ticks;
  }
  return total;
}

function isDescendant(pid, rootPid) {
  for (let n = 0; pid > 1 && n < 16; ++n) {
    if (pid === rootPid) return true;
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      pid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return false;
    }
  }
  return false;
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

const firstFrames = [];
let weight = null;
for (let i = 0; i < runs; ++i) {
  await browse(async (page, browser, sent, url) => {
    await page.goto(url);
    await page.waitForFunction(() => window.mvk && mvk.firstTitleFrameMs !== null, {timeout: 30000});
    firstFrames.push(await page.evaluate(() => mvk.firstTitleFrameMs));
    if (weight) return;
    await sleep(1000);
    const atStart = sent.reduce((sum, s) => sum + s.bytes, 0);
    const startFiles = sent.length;
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => mvk.soundNode !== null, {timeout: 20000});
    const withSound = sent.reduce((sum, s) => sum + s.bytes, 0);
    weight = {atStart, startFiles, withSound, files: sent.map((s) => `${s.name} ${s.bytes}`)};
  });
}

const blank = await browse(async (page, browser) => {
  await page.goto('about:blank');
  await sleep(3000);
  const pid = browser.process().pid;
  const before = cpuSeconds(pid);
  await sleep(10000);
  return (cpuSeconds(pid) - before) / 10 * 100;
});

const idle = await browse(async (page, browser, sent, url) => {
  await page.goto(url);
  await page.waitForFunction(() => window.mvk && mvk.running, {timeout: 30000});
  await sleep(3000);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => mvk.soundNode !== null, {timeout: 20000});
  await sleep(3000);
  const pid = browser.process().pid;
  const seconds = 10;
  const measure = async () => {
    const before = cpuSeconds(pid);
    await sleep(seconds * 1000);
    return (cpuSeconds(pid) - before) / seconds * 100;
  };
  const musicOn = await measure();
  await page.keyboard.press('F2');
  await sleep(2000);
  const musicOff = await measure();
  return {musicOn, musicOff};
});

console.log(`page weight, gzip level 6: ${weight.atStart} bytes in ${weight.startFiles} files at start, ` +
            `${weight.withSound} bytes with the sound`);
for (const f of weight.files) console.log(`  ${f}`);
console.log(`navigation to the first title frame: median ${median(firstFrames).toFixed(0)} ms ` +
            `of ${runs} (${firstFrames.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`idle in the menu, CPU of all the browser's processes: ${idle.musicOn.toFixed(2)} % of one ` +
            `core with the music, ${idle.musicOff.toFixed(2)} % with it off (F2); ` +
            `the same browser on about:blank ${blank.toFixed(2)} %`);
