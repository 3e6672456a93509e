-- wrk script for the Tarvex service. TARVEX_BENCH_MODE picks the request:
--   check  GET /api/check
--   ask    POST /api/ask, multipart with the JPEG in TARVEX_BENCH_PHOTO
-- TARVEX_BENCH_KEY is the app key. Each wrk thread asks in its own session.

local mode = os.getenv("TARVEX_BENCH_MODE") or "check"
local key = assert(os.getenv("TARVEX_BENCH_KEY"), "TARVEX_BENCH_KEY is not set")
local boundary = "tarvexbench5d1c9e"
local threads = 0

local function headers()
  return {
    ["X-App-Key"] = key,
    ["X-Device-Id"] = "bench-device-commercial",
    ["X-App-Edition"] = "commercial",
    ["X-App-Version"] = "9.9.9",
  }
end

local function part(name, value, extra)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name .. "\"" ..
         (extra or "") .. "\r\n\r\n" .. value .. "\r\n"
end

local function askBody(session)
  local file = assert(io.open(assert(os.getenv("TARVEX_BENCH_PHOTO")), "rb"))
  local photo = file:read("*a")
  file:close()
  return part("sessionId", session) .. part("machineId", "unknown") ..
         part("text", "The motor hums but will not start. What should I check?") ..
         part("photo", photo, "; filename=\"photo.jpg\"\r\nContent-Type: image/jpeg") ..
         "--" .. boundary .. "--\r\n"
end

function setup(thread)
  threads = threads + 1
  thread:set("session", string.format("%032x", 0xbe00 + threads))
end

function init(args)
  local h = headers()
  if mode == "ask" then
    h["Content-Type"] = "multipart/form-data; boundary=" .. boundary
    prepared = wrk.format("POST", "/api/ask", h, askBody(session or string.rep("0", 32)))
  else
    prepared = wrk.format("GET", "/api/check", h, nil)
  end
end

function request()
  return prepared
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local failed = summary.errors.status + summary.errors.connect + summary.errors.read +
                 summary.errors.write + summary.errors.timeout
  io.write(string.format("RESULT mode=%s requests=%d requests/s=%.1f p50_ms=%.2f p99_ms=%.2f failed=%d\n",
                         mode, summary.requests, summary.requests / seconds,
                         latency:percentile(50) / 1000, latency:percentile(99) / 1000, failed))
end
