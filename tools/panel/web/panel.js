// The front panel's page: readings pushed by the tool as Server-Sent Events, controls sent as
// small JSON requests. Only the tool talks to the instrument.
"use strict";

const pageToken = document.querySelector('meta[name="qel900-token"]').content;
const accessToken = new URLSearchParams(location.search).get("token") || "";
const withToken = (path) => (accessToken ? path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(accessToken) : path);
const $ = (id) => document.getElementById(id);

const byMode = {
  cc: { level: "current", unit: "A", range: "current_range", slew: "current_slew", tlev: "current_tlev" },
  cr: { level: "resistance", unit: "ohm", range: "resistance_range", slew: null, tlev: "resistance_tlev" },
  cv: { level: "voltage", unit: "V", range: null, slew: "voltage_slew", tlev: "voltage_tlev" },
};

let info = { channels: 1 };
let settings = null;
let paused = false;
let recording = null;   // rows while the record button is on
let lastRecorded = null;
const data = [[], [], [], []];   // time, voltage, current, power
let chart = null;

function format(value, digits) {
  if (!Number.isFinite(value)) return "--";
  return value.toPrecision(digits || 6);
}

function showError(key, text) {
  const box = document.querySelector(`[data-error-for="${key}"]`);
  if (box) box.textContent = text || "";
}

async function api(path, options) {
  const response = await fetch(withToken(path), options);
  let body = null;
  try { body = await response.json(); } catch (e) { body = { error: "no answer from the tool" }; }
  if (!response.ok) throw new Error(body && body.error ? body.error : "HTTP " + response.status);
  return body;
}

async function send(control, value, errorKey) {
  showError(errorKey, "");
  const request = { control };
  if (value !== undefined) request.value = value;
  try {
    const answer = await api("/api/control", {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Qel900-Token": pageToken },
      body: JSON.stringify(request),
    });
    showSettings(answer.settings);
  } catch (e) {
    showError(errorKey, e.message);
  }
}

function numberOf(id, errorKey) {
  const text = $(id).value.trim();
  const value = Number(text);
  if (text === "" || !Number.isFinite(value)) {
    showError(errorKey, `'${text}' is not a number`);
    return null;
  }
  return value;
}

function showSettings(s) {
  if (!s) return;
  settings = s;
  const m = byMode[s.mode] || byMode.cc;
  $("mode").value = s.mode;
  $("level-name").textContent = m.level;
  $("level-unit").textContent = m.unit;
  const focused = document.activeElement;
  const put = (id, value) => { if (focused !== $(id) && value !== undefined) $(id).value = format(value, 6); };
  put("level", s[m.level]);
  $("range").parentElement.classList.toggle("hidden", !m.range);
  $("range-set").classList.toggle("hidden", !m.range);
  if (m.range) put("range", s[m.range]);
  $("slew").parentElement.classList.toggle("hidden", !m.slew);
  $("slew-set").classList.toggle("hidden", !m.slew);
  if (m.slew) put("slew", s[m.slew]);
  document.querySelector('[data-control="short"]').value = String(s.short);
  $("prot-enabled").checked = s.protection.enabled;
  put("prot-level", s.protection.level);
  put("prot-delay", s.protection.delay);
  $("tran-enabled").checked = s.transient.enabled;
  $("tran-mode").value = s.transient.mode;
  put("tran-level", s[m.tlev]);
  put("tran-duty", s.transient.duty);
  put("tran-frequency", s.transient.frequency);
  put("tran-width", s.transient.width);
  $("trig-source").value = s.trigger_source;
  $("channel").value = String(s.channel);
  $("channel-state").textContent = "channel " + s.channel;
  showInput(s.input, null);
}

function showInput(on, tripped) {
  const state = $("input-state");
  state.textContent = on ? "input on" : "input off";
  state.classList.toggle("on", !!on);
  if (tripped !== null) $("trip-state").classList.toggle("hidden", !tripped);
}

function makeChart() {
  if (!window.uPlot) {
    $("chart").textContent = "The chart library was not built into this tool; the readings above stay live.";
    return;
  }
  const width = () => Math.max(300, $("chart-box").clientWidth - 24);
  chart = new uPlot({
    width: width(), height: 300,
    scales: { x: { time: false }, V: {}, A: {}, W: {} },
    axes: [
      { label: "time (s)" },
      { scale: "V", label: "V" },
      { scale: "A", label: "A", side: 1, grid: { show: false } },
    ],
    series: [
      { label: "t (s)" },
      { label: "voltage (V)", scale: "V", stroke: "#0b6bcb", width: 2 },
      { label: "current (A)", scale: "A", stroke: "#d97706", width: 2 },
      { label: "power (W)", scale: "W", stroke: "#7c3aed", width: 1, show: false },
    ],
    cursor: { drag: { x: true, y: false } },
  }, data, $("chart"));
  window.addEventListener("resize", () => chart.setSize({ width: width(), height: 300 }));
  const toggle = (id, index) => $(id).addEventListener("change", (e) => chart.setSeries(index, { show: e.target.checked }));
  toggle("show-voltage", 1);
  toggle("show-current", 2);
  toggle("show-power", 3);
}

function addSample(s) {
  if (settings && s.channel !== settings.channel) return;
  $("voltage").textContent = format(s.voltage, 6);
  $("current").textContent = format(s.current, 6);
  $("power").textContent = format(s.power, 6);
  showInput(s.input, s.tripped);
  const windowSeconds = Number($("window").value);
  data[0].push(s.time); data[1].push(s.voltage); data[2].push(s.current); data[3].push(s.power);
  while (data[0].length && data[0][0] < s.time - 900) data.forEach((column) => column.shift());
  $("chart").dataset.points = String(data[0].length);
  if (recording && s.time !== lastRecorded) {
    recording.push([s.time, s.voltage, s.current, s.power]);
    lastRecorded = s.time;
    $("record-count").textContent = recording.length + " samples";
  }
  if (chart && !paused) {
    const start = data[0].findIndex((t) => t >= s.time - windowSeconds);
    chart.setData(data.map((column) => column.slice(Math.max(0, start))));
  }
}

function csv() {
  const lines = [
    "# resource: " + info.resource,
    "# identity: " + [info.manufacturer, info.model, info.serial, info.firmware].join(","),
    "# simulated: " + (info.simulated ? "yes" : "no"),
    "# started: " + recording.started,
    "time_s,voltage_V,current_A,power_W",
  ];
  const t0 = recording.length ? recording[0][0] : 0;
  for (const row of recording) lines.push([row[0] - t0, row[1], row[2], row[3]].map((v) => format(v, 6)).join(","));
  return lines.join("\n") + "\n";
}

async function refreshErrors() {
  try {
    const answer = await api("/api/errors");
    const list = $("errors");
    const shown = list.children.length;
    for (const e of answer.errors.slice(shown)) {
      const item = document.createElement("li");
      item.className = "new";
      item.textContent = `${format(e.time_s, 4)} s  ${e.code}, "${e.message}"`;
      list.appendChild(item);
    }
  } catch (e) { /* the link badge tells when the tool is gone */ }
}

function wire() {
  document.querySelectorAll("[data-control]").forEach((element) => {
    const control = element.dataset.control;
    const key = control === "protection_clear" ? "protection" : control === "reset" ? "setup" : control === "trigger" ? "trigger" : "input";
    if (element.tagName === "BUTTON") {
      element.addEventListener("click", () => send(control, element.dataset.value === undefined ? undefined : JSON.parse(element.dataset.value), key));
    } else if (element.tagName === "SELECT") {
      element.addEventListener("change", () => {
        const kind = element.dataset.kind;
        const value = kind === "boolean" ? element.value === "true" : kind === "integer" ? Number(element.value) : element.value;
        send(control, value, control === "mode" ? "level" : key);
      });
    }
  });
  const mode = () => byMode[$("mode").value] || byMode.cc;
  $("level-set").addEventListener("click", () => { const v = numberOf("level", "level"); if (v !== null) send(mode().level, v, "level"); });
  $("range-set").addEventListener("click", () => { const v = numberOf("range", "level"); if (v !== null) send(mode().range, v, "level"); });
  $("slew-set").addEventListener("click", () => { const v = numberOf("slew", "level"); if (v !== null) send(mode().slew, v, "level"); });
  $("level").addEventListener("keydown", (e) => { if (e.key === "Enter") $("level-set").click(); });
  $("prot-set").addEventListener("click", () => {
    const level = numberOf("prot-level", "protection"), delay = numberOf("prot-delay", "protection");
    if (level !== null && delay !== null) send("protection", { enabled: $("prot-enabled").checked, level, delay }, "protection");
  });
  $("tran-set").addEventListener("click", async () => {
    const level = numberOf("tran-level", "transient"), duty = numberOf("tran-duty", "transient");
    const frequency = numberOf("tran-frequency", "transient"), width = numberOf("tran-width", "transient");
    if ([level, duty, frequency, width].includes(null)) return;
    await send(mode().tlev, level, "transient");
    send("transient", { enabled: $("tran-enabled").checked, mode: $("tran-mode").value, duty, frequency, width }, "transient");
  });
  $("trig-set").addEventListener("click", () => {
    const value = { source: $("trig-source").value };
    if ($("trig-source").value === "timer") { const p = numberOf("trig-period", "trigger"); if (p === null) return; value.period = p; }
    send("trigger_source", value, "trigger");
  });
  $("save").addEventListener("click", () => send("save", Number($("slot").value), "setup"));
  $("recall").addEventListener("click", () => send("recall", Number($("slot").value), "setup"));
  $("pause").addEventListener("click", () => { paused = !paused; $("pause").textContent = paused ? "Resume" : "Pause"; });
  $("record").addEventListener("click", () => {
    if (recording && recording.active) {
      recording.active = false;
      $("record").textContent = "Record";
      $("download").disabled = recording.length === 0;
      const kept = recording; recording = null; window.lastRecording = kept;
    } else {
      recording = []; recording.active = true; recording.started = new Date().toISOString().replace(/\.\d+Z$/, "Z");
      $("record").textContent = "Stop recording";
      $("download").disabled = true;
    }
  });
  $("download").addEventListener("click", () => {
    const kept = window.lastRecording;
    if (!kept) return;
    recording = kept;
    const blob = new Blob([csv()], { type: "text/csv" });
    recording = null;
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = "qel900-panel.csv";
    link.click();
  });
  for (let slot = 0; slot <= 6; ++slot) $("slot").add(new Option(String(slot), String(slot)));
}

async function start() {
  wire();
  makeChart();
  try {
    info = await api("/api/info");
    $("identity").textContent = `${info.manufacturer} ${info.model}` + (info.simulated ? " (simulated)" : "");
    $("resource").textContent = info.resource;
    for (let c = 1; c <= info.channels; ++c) $("channel").add(new Option(String(c), String(c)));
    $("channel-box").classList.toggle("hidden", info.channels <= 1);
    showSettings(await api("/api/state"));
  } catch (e) {
    showError("input", e.message);
  }
  const events = new EventSource(withToken("/api/events"));
  events.addEventListener("sample", (e) => addSample(JSON.parse(e.data)));
  events.addEventListener("settings", (e) => showSettings(JSON.parse(e.data)));
  events.addEventListener("lost", (e) => {
    const badge = $("link");
    badge.textContent = "instrument lost: " + JSON.parse(e.data).reason;
    badge.className = "badge bad";
    events.close();
  });
  events.onerror = () => { if ($("link").className.indexOf("bad") < 0) { $("link").textContent = "reconnecting"; } };
  events.onopen = () => { if ($("link").className.indexOf("bad") < 0) { $("link").textContent = "connected"; } };
  setInterval(refreshErrors, 1000);
}

start();
