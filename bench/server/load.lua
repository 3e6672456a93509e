-- wrk script for the Tarvex service. TARVEX_BENCH_MODE picks the request:
--   check  GET /api/check
--   ask      POST /api/ask, multipart with the JPEG in TARVEX_BENCH_PHOTO
--   ask-new  the same, but each session's photo unlike its last
--   ask-text POST /api/ask with a question and no photo
-- TARVEX_BENCH_KEY is the app key; TARVEX_BENCH_MACHINE, when set, the id of
-- the machine whose history every ask is saved to.

local mode = os.getenv("TARVEX_BENCH_MODE") or "check"
local key = assert(os.getenv("TARVEX_BENCH_KEY"), "TARVEX_BENCH_KEY is not set")
local machine = os.getenv("TARVEX_BENCH_MACHINE")
local boundary = "tarvexbench5d1c9e"
local threads = 0
prepared = {}
sent = 0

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

-- ask: each wrk thread asks in one session of its own, always with the same
-- photo. ask-new: each thread asks in 16 sessions in turn, as technicians at
-- several machines would, and each session's photo differs from its last
-- one, so every image has to be stored anew: a JPEG comment of its own
-- length right after the start marker shifts every byte of the picture, and
-- no store can keep the earlier image's pages. The requests are made once:
-- making a megabyte per request would hold wrk back.
local sessions = mode == "ask-new" and 16 or 1
local photos = mode == "ask-new" and 2 or 1

local function variant(photo, i)
  local note = string.format("bench photo %d ", i) .. string.rep("x", i * 7)
  local size = #note + 2
  return "\255\216\255\254" .. string.char(math.floor(size / 256), size % 256) .. note .. photo:sub(3)
end

local function askBody(session, photo)
  local body = part("sessionId", session) .. part("machineId", "unknown") ..
               part("text", "The motor hums but will not start. What should I check?")
  if machine then body = body .. part("historyMachineId", machine) end
  if photo then body = body .. part("photo", photo, "; filename=\"photo.jpg\"\r\nContent-Type: image/jpeg") end
  return body .. "--" .. boundary .. "--\r\n"
end

function setup(thread)
  threads = threads + 1
  thread:set("thread", threads)
end

function init(args)
  local h = headers()
  if mode == "ask-text" then
    h["Content-Type"] = "multipart/form-data; boundary=" .. boundary
    prepared[1] = wrk.format("POST", "/api/ask", h, askBody(string.format("%032x", 0xbe0000 + (thread or 0)), nil))
  elseif mode ~= "check" then
    h["Content-Type"] = "multipart/form-data; boundary=" .. boundary
    local file = assert(io.open(assert(os.getenv("TARVEX_BENCH_PHOTO")), "rb"))
    local photo = file:read("*a")
    file:close()
    -- In turn: every session with the first photo, then with the second.
    for p = 1, photos do
      local body = variant(photo, p)
      for i = 1, sessions do
        local session = string.format("%032x", 0xbe0000 + (thread or 0) * 256 + i)
        prepared[#prepared + 1] = wrk.format("POST", "/api/ask", h, askBody(session, body))
      end
    end
  else
    prepared[1] = wrk.format("GET", "/api/check", h, nil)
  end
end

function request()
  sent = sent + 1
  return prepared[sent % #prepared + 1]
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local failed = summary.errors.status + summary.errors.connect + summary.errors.read +
                 summary.errors.write + summary.errors.timeout
  io.write(string.format("RESULT mode=%s requests=%d requests/s=%.1f p50_ms=%.2f p99_ms=%.2f failed=%d\n",
                         mode, summary.requests, summary.requests / seconds,
                         latency:percentile(50) / 1000, latency:percentile(99) / 1000, failed))
end
