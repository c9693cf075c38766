// The sound card's chip in the page: an AudioWorklet processor that plays the OPL2 register
// writes the program made, each at its time, through the chip emulator of the npm package
// @malvineous/opl, whose loader (lib/opl.js) the build puts in front of this file.
//
// Messages from the page: {wasm} the emulator's module, once; {writes: [reg, value, timeMs,
// ...]} register writes with their times on the program's clock, in order. To the page:
// {ready} once the emulator runs.

// Each write sounds this long after its time, so that a tick's writes are all in hand when
// their time comes.
const latencyMs = 60;
// A write that would sound further off than this, late or early, sets the clocks anew.
const driftMs = 250;
// After this long of silence from the chip and no write, the emulator rests. Silence is what
// is too quiet to hear: a chip whose notes were cut keeps a whisper of a few steps of its
// 16 bits where the release rate is 0.
const restAfterSeconds = 1;
const silentBelow = 8 / 32768;
// A card's line output: a first-order high-pass at about 10 Hz.
const highPassHz = 10;

class OplProcessor extends AudioWorkletProcessor {
  constructor() {
    super();
    this.chip = null;
    this.samples = null;
    this.queue = [];  // flat reg, value, frame
    this.head = 0;
    this.offsetMs = null;  // audio time minus program time
    this.frame = 0;        // frames played so far
    this.silentFrames = 0;
    this.resting = true;
    this.alpha = 1 / (1 + 2 * Math.PI * highPassHz / sampleRate);
    this.lastIn = 0;
    this.lastOut = 0;
    this.port.onmessage = (event) => this.receive(event.data);
  }

  receive(message) {
    if (message.wasm) {
      opl({wasmBinary: message.wasm}).then((module) => {
        this.chip = new module.OPL(sampleRate, 1, 1024);
        this.samples = this.chip.getBuffer();
        this.port.postMessage({ready: true});
      });
      return;
    }
    const writes = message.writes;
    const nowMs = this.frame * 1000 / sampleRate;
    for (let i = 0; i < writes.length; i += 3) {
      let atMs = this.offsetMs === null ? NaN : writes[i + 2] + this.offsetMs;
      if (!(Math.abs(atMs - nowMs - latencyMs) < driftMs)) {
        this.offsetMs = nowMs + latencyMs - writes[i + 2];
        atMs = nowMs + latencyMs;
      }
      this.queue.push(writes[i], writes[i + 1], Math.round(atMs * sampleRate / 1000));
    }
  }

  // Plays `count` frames into out from `at`, as the chip gives them.
  generate(out, at, count) {
    while (count > 0) {
      const n = Math.max(2, Math.min(count, 512));
      if (this.resting) {
        out.fill(0, at, at + n);
      } else {
        this.chip.generate(n);
        let silent = true;
        for (let i = 0; i < n && i < count; ++i) {
          const x = this.samples[i] / 32768;
          if (Math.abs(x) >= silentBelow) silent = false;
          const y = this.alpha * (this.lastOut + x - this.lastIn);
          this.lastIn = x;
          this.lastOut = y;
          out[at + i] = y;
        }
        this.silentFrames = silent ? this.silentFrames + n : 0;
        if (this.silentFrames >= restAfterSeconds * sampleRate) {
          this.resting = true;
          this.lastIn = this.lastOut = 0;
        }
      }
      at += n;
      count -= n;
    }
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    if (!this.chip) {
      this.frame += out.length;
      return true;
    }
    let at = 0;
    while (at < out.length) {
      // The writes due by this frame go to the chip first.
      while (this.head < this.queue.length && this.queue[this.head + 2] <= this.frame + at) {
        this.chip.write(this.queue[this.head], this.queue[this.head + 1]);
        this.resting = false;
        this.silentFrames = 0;
        this.head += 3;
      }
      let until = out.length;
      if (this.head < this.queue.length)
        until = Math.max(at + 2, Math.min(until, this.queue[this.head + 2] - this.frame));
      until = Math.min(until, out.length);
      this.generate(out, at, until - at);
      at = until;
    }
    if (this.head > 3000) {
      this.queue.splice(0, this.head);
      this.head = 0;
    }
    this.frame += out.length;
    for (let c = 1; c < outputs[0].length; ++c) outputs[0][c].set(out);
    return true;
  }
}

registerProcessor('mvk-opl', OplProcessor);
