import { con, $, note, SECURE_URL } from "./page.mjs";
import { onBinary } from "./frames.mjs";

// Audio both ways. Receive: Opus packets decoded by the browser's own
// decoder (or raw 16-bit PCM) into a small jitter buffer that an audio
// worklet plays. Transmit: the microphone through another worklet into the
// browser's Opus encoder, one "SO" frame per chunk.
const worklet = `
class Player extends AudioWorkletProcessor {
  constructor() { super(); this.q = []; this.cur = null; this.at = 0; this.primed = false; this.depth = 3;
    this.port.onmessage = (e) => { if (e.data.depth) { this.depth = e.data.depth; return; } this.q.push(e.data); if (this.q.length > 50) this.q.splice(0, this.q.length - this.depth); }; }
  process(_, outputs) {
    const out = outputs[0]; const n = out[0].length;
    if (!this.primed && this.q.length >= this.depth) this.primed = true;
    for (let i = 0; i < n; i++) {
      if (!this.cur || this.at >= this.cur[0].length) { this.cur = this.primed ? this.q.shift() : null; this.at = 0; if (!this.cur) { this.primed = false; } }
      for (let ch = 0; ch < out.length; ch++) out[ch][i] = this.cur ? this.cur[Math.min(ch, this.cur.length - 1)][this.at] : 0;
      if (this.cur) this.at++;
    }
    return true;
  }
}
class Recorder extends AudioWorkletProcessor {
  constructor() { super(); this.buf = []; this.len = 0; this.chunk = 960; this.port.onmessage = (e) => { this.chunk = e.data.chunk; }; }
  process(inputs) {
    const inp = inputs[0]; if (!inp.length) return true;
    const l = inp[0], r = inp[1] || inp[0];
    this.buf.push([l.slice(), r.slice()]); this.len += l.length;
    while (this.len >= this.chunk) {
      const L = new Float32Array(this.chunk), R = new Float32Array(this.chunk); let k = 0;
      while (k < this.chunk) { const [a, b] = this.buf[0]; const take = Math.min(a.length, this.chunk - k);
        L.set(a.subarray(0, take), k); R.set(b.subarray(0, take), k); k += take;
        if (take === a.length) this.buf.shift(); else this.buf[0] = [a.subarray(take), b.subarray(take)]; }
      this.len -= this.chunk; this.port.postMessage([L, R], [L.buffer, R.buffer]);
    }
    return true;
  }
}
registerProcessor("player", Player); registerProcessor("recorder", Recorder);`;
let ctx = null, player = null, decoder = null, encoder = null, micStream = null, recorder = null, talking = false;
let ts = 0, serverRaw = false;
// The microphone's audio goes only while the console's own push-to-talk
// (or its CAT keying) holds the transmitter: the station says so.
let keyed = false;
export function setTransmitting(on) { keyed = on; }
async function audioContext() {
  if (ctx) return ctx;
  if (!window.isSecureContext) throw new Error("sound needs the secure address " + SECURE_URL);
  ctx = new AudioContext({ sampleRate: 48000 });
  await ctx.audioWorklet.addModule(URL.createObjectURL(new Blob([worklet], { type: "application/javascript" })));
  player = new AudioWorkletNode(ctx, "player", { outputChannelCount: [2] });
  player.connect(ctx.destination);
  player.port.postMessage({ depth: 3 });
  return ctx;
}
function playPlanar(l, r) {
  let sum = 0; for (let i = 0; i < l.length; i++) sum += l[i] * l[i];
  con.rx.level = Math.sqrt(sum / Math.max(1, l.length));
  $("rxLevel").style.width = Math.min(100, con.rx.level * 300) + "%";
  con.rx.decoded++;
  if (player) player.port.postMessage([l, r], [l.buffer, r.buffer]);
}
function makeDecoder() {
  if (!("AudioDecoder" in window)) { note("this browser has no Opus decoder (WebCodecs)"); return null; }
  const d = new AudioDecoder({
    output: (data) => {
      const n = data.numberOfFrames, l = new Float32Array(n), r = new Float32Array(n);
      data.copyTo(l, { planeIndex: 0, format: "f32-planar" });
      data.copyTo(r, { planeIndex: data.numberOfChannels > 1 ? 1 : 0, format: "f32-planar" });
      data.close(); playPlanar(l, r);
    },
    error: (e) => { con.rx.errors++; note("audio decoder: " + e.message); decoder = null; }
  });
  d.configure({ codec: "opus", sampleRate: 48000, numberOfChannels: 2 });
  return d;
}
function onAudio(b) {
  con.rx.frames++;
  if (serverRaw) {
    const n = b.length >> 2, l = new Float32Array(n), r = new Float32Array(n), v = new DataView(b.buffer, b.byteOffset, b.length);
    for (let i = 0; i < n; i++) { l[i] = v.getInt16(4 * i, true) / 32768; r[i] = v.getInt16(4 * i + 2, true) / 32768; }
    playPlanar(l, r); return;
  }
  if (!decoder) decoder = makeDecoder();
  if (!decoder) return;
  decoder.decode(new EncodedAudioChunk({ type: "key", timestamp: ts, data: b.slice() }));
  ts += 20000;
}
async function listen() {
  try { await audioContext(); await ctx.resume(); $("listen").classList.add("on"); note("listening"); }
  catch (e) { note("receive audio: " + e.message); }
}

function chunkFrames() { return Math.max(120, Math.min(960, Math.round(parseFloat($("chunk").value) * 48))); }
// The station's audio settings ("CF"): sent at each login and on "apply".
export function applyAudio() {
  const bitrate = Math.round(parseFloat($("bitrate").value) * 1000) || 0, compress = +$("compress").value;
  const us = chunkFrames() * 2500 / 120, depth = Math.max(1, parseInt($("depth").value, 10) || 10);
  serverRaw = bitrate === 0;
  const b = new Uint8Array(22), v = new DataView(b.buffer);
  v.setInt32(2, bitrate); v.setInt32(6, compress); v.setInt32(10, us); v.setInt32(14, us); v.setInt32(18, depth);
  send("CF", b);
  if (player) player.port.postMessage({ depth: 3 });
  if (recorder) recorder.port.postMessage({ chunk: chunkFrames() });
  $("audioStat").textContent = (bitrate ? "Opus " + bitrate / 1000 + " kbit/s" : "raw") + " to me, " + (compress ? "Opus" : "raw") + " from me";
}

async function startTalk() {
  await audioContext(); await ctx.resume();
  micStream = await navigator.mediaDevices.getUserMedia({ audio: { channelCount: 2, echoCancellation: false, noiseSuppression: false, autoGainControl: false } });
  const src = ctx.createMediaStreamSource(micStream);
  recorder = new AudioWorkletNode(ctx, "recorder", { numberOfInputs: 1, numberOfOutputs: 0 });
  recorder.port.postMessage({ chunk: chunkFrames() });
  src.connect(recorder);
  const compress = +$("compress").value;
  if (compress) {
    encoder = new AudioEncoder({
      output: (chunk) => {
        const d = new Uint8Array(chunk.byteLength); chunk.copyTo(d);
        // The station reads frames up to a raw chunk of 960 frames and ends
        // the connection on a longer one: such a packet is dropped here.
        if (d.length > 3840) { con.tx.dropped = (con.tx.dropped || 0) + 1; return; }
        send("SO", d); con.tx.sent++;
      },
      error: (e) => note("audio encoder: " + e.message)
    });
    // A constant rate keeps every packet small (32 kbit/s: 80 bytes in 20 ms).
    encoder.configure({ codec: "opus", sampleRate: 48000, numberOfChannels: 2, bitrate: 32000, bitrateMode: "constant",
      opus: { frameDuration: chunkFrames() * 1e6 / 48000 } });
  }
  let t = 0;
  recorder.port.onmessage = (e) => {
    // Chunks still queued when the microphone goes off are not sent, nor
    // any while the transmitter is not keyed.
    if (!talking) return;
    const [l, r] = e.data; con.tx.frames++;
    if (!keyed) { $("txLevel").style.width = "0%"; return; }
    let sum = 0; for (let i = 0; i < l.length; i++) sum += l[i] * l[i];
    $("txLevel").style.width = Math.min(100, Math.sqrt(sum / l.length) * 300) + "%";
    if (compress && encoder) {
      const planar = new Float32Array(l.length * 2); planar.set(l, 0); planar.set(r, l.length);
      encoder.encode(new AudioData({ format: "f32-planar", sampleRate: 48000, numberOfFrames: l.length, numberOfChannels: 2, timestamp: t, data: planar }));
      t += l.length * 1e6 / 48000;
    } else {
      const d = new Uint8Array(l.length * 4), v = new DataView(d.buffer);
      for (let i = 0; i < l.length; i++) { v.setInt16(4 * i, Math.max(-1, Math.min(1, l[i])) * 32767, true); v.setInt16(4 * i + 2, Math.max(-1, Math.min(1, r[i])) * 32767, true); }
      send("SO", d); con.tx.sent++;
    }
  };
  talking = true; $("talk").classList.add("on"); note("microphone on: sent while PTT keys the transmitter");
}
// The microphone off (the operator's click, or every new connection: after
// a reconnect nothing transmits until the operator acts again).
export function stopTalk() {
  if (!talking && !micStream) return;
  talking = false; $("talk").classList.remove("on");
  if (micStream) micStream.getTracks().forEach((t) => t.stop());
  if (recorder) { recorder.port.onmessage = null; recorder.disconnect(); }
  if (encoder && encoder.state !== "closed") encoder.close();
  micStream = recorder = encoder = null; note("microphone off");
}

let send = () => {};
export function initAudio(sendFrame) {
  send = sendFrame;
  onBinary("SO", onAudio);
  onBinary("CF", () => note("audio settings acknowledged"));
  $("listen").addEventListener("click", listen);
  $("applyAudio").addEventListener("click", applyAudio);
  $("talk").addEventListener("click", () => (talking ? stopTalk() : startTalk().catch((e) => note("microphone: " + e.message))));
  con.listen = () => $("listen").click();
  con.talk = () => startTalk();
}
