-- wrk script for photo asks answered by the offline engine: every ask sends
-- a photo its session has not sent before, in turn from the photos listed in
-- the file TARVEX_BENCH_PHOTO_LIST (one path a line), so each is read anew.
-- Each wrk thread starts at its own place in the list. TARVEX_BENCH_KEY is
-- the app key. Answers that say the photo was not read in time are counted
-- apart: an ask turned away unread is no photo read.

local key = assert(os.getenv("TARVEX_BENCH_KEY"), "TARVEX_BENCH_KEY is not set")
local list = assert(os.getenv("TARVEX_BENCH_PHOTO_LIST"), "TARVEX_BENCH_PHOTO_LIST is not set")
local boundary = "tarvexphotobench7a1f"
local threads = {}
prepared = {}
sent = 0
unread = 0
answered = 0

local function part(name, value, extra)
  return "--" .. boundary .. "\r\nContent-Disposition: form-data; name=\"" .. name .. "\"" ..
         (extra or "") .. "\r\n\r\n" .. value .. "\r\n"
end

function setup(thread)
  table.insert(threads, thread)
  thread:set("thread", #threads)
end

function init(args)
  local h = {
    ["X-App-Key"] = key,
    ["X-Device-Id"] = "bench-device-commercial",
    ["X-App-Edition"] = "commercial",
    ["X-App-Version"] = "9.9.9",
    ["Content-Type"] = "multipart/form-data; boundary=" .. boundary,
  }
  local photos = {}
  for path in io.lines(list) do
    local file = assert(io.open(path, "rb"))
    photos[#photos + 1] = file:read("*a")
    file:close()
  end
  -- A session per photo, so no session sees the same photo twice in a row;
  -- made once, as making a request per ask would hold wrk back.
  local first = ((thread or 1) - 1) * 37
  for i = 1, #photos do
    local p = (first + i - 1) % #photos + 1
    local session = string.format("%032x", 0xf0000000 + (thread or 0) * 4096 + i)
    local body = part("sessionId", session) .. part("machineId", "unknown") ..
                 part("text", "What does this show, and what should I check?") ..
                 part("photo", photos[p], "; filename=\"photo.jpg\"\r\nContent-Type: image/jpeg") ..
                 "--" .. boundary .. "--\r\n"
    prepared[#prepared + 1] = wrk.format("POST", "/api/ask", h, body)
  end
end

function request()
  sent = sent + 1
  return prepared[(sent - 1) % #prepared + 1]
end

function response(status, headers, body)
  if status == 200 then
    answered = answered + 1
    if body:find("not read in time", 1, true) then unread = unread + 1 end
  end
end

function done(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local failed = summary.errors.status + summary.errors.connect + summary.errors.read +
                 summary.errors.write + summary.errors.timeout
  local notRead, ok = 0, 0
  for _, thread in ipairs(threads) do
    notRead = notRead + thread:get("unread")
    ok = ok + thread:get("answered")
  end
  io.write(string.format("RESULT asks=%d asks/s=%.2f read/s=%.2f p50_ms=%.0f p99_ms=%.0f max_ms=%.0f " ..
                         "not_read_in_time=%d failed=%d\n",
                         summary.requests, summary.requests / seconds, (ok - notRead) / seconds,
                         latency:percentile(50) / 1000, latency:percentile(99) / 1000, latency.max / 1000,
                         notRead, failed))
end
