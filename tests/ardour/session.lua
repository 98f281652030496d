-- A headless Ardour session around the Tandrel Bridge bundle, run by ardour7-lua on the
-- "None (Dummy)" backend (see ardour_test.py, which starts the companion, runs this script
-- and checks the records it writes).
--
-- Tracks: "Bridge" (MIDI track, the plug-in as its instrument), "Take" and "Cycle" (MIDI
-- tracks that record the plug-in's MIDI output). Two sections:
--   1. roll from 0, locate while rolling, record "Take" for the requested passes, stop;
--   2. Ardour's own auto-loop over the loop range, record "Cycle" for the requested cycles,
--      stop.
-- Arguments are key=value pairs; positions are in quarter notes. The records ("@kind key=value
-- ...", in DIR/records.txt) give positions in Ardour ticks, converted through the session's
-- tempo map.

local opt = {}
for _, a in ipairs(arg) do
	local k, v = a:match("^([%w_]+)=(.*)$")
	assert(k, "argument is not key=value: " .. a)
	opt[k] = v
end
local function num(k) return assert(tonumber(opt[k]), "missing numeric argument " .. k) end

local dir = assert(opt.dir, "missing dir=")
local tempo, block, rate = num("tempo"), num("block"), num("rate")
local loop_beats = num("loop")
local locate_at, locate_to, passes = num("locate_at"), num("locate_to"), num("passes")
local cycle_start, cycle_end, cycles = num("cycle_start"), num("cycle_end"), num("cycles")

-- Records for the checker go to their own file: Ardour's threads print to stdout too.
local records = assert(io.open(dir .. "/records.txt", "w"))
local function record(line)
	records:write(line, "\n")
	records:flush()
end
local function fail(text)
	record("@error " .. text)
	print("error: " .. text)
	os.exit(1)
end

-- The backend before the session: the speed (the dummy backend runs faster than real time when
-- asked, block by block as a sound card would), the block size, the rate (a rate that changes
-- when the session starts the engine makes Ardour re-register ports while tracks are added).
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if not backend or backend:isnil() then fail("no dummy backend") end
backend:set_driver(opt.speed or "Normal Speed")
backend:set_buffer_size(block)
backend:set_sample_rate(rate)

local function at(beats) -- a position in quarter notes, in the music time domain
	return Temporal.timepos_t.from_ticks(math.floor(beats * Temporal.ticks_per_beat + 0.5))
end
local function ticks_of(b) -- Temporal.Beats as whole ticks
	local beats, t = b:str():match("^(-?%d+):(%d+)$")
	if not beats then fail("unexpected beat text " .. b:str()) end
	return tonumber(beats) * Temporal.ticks_per_beat + tonumber(t)
end

-- The session, its tempo and the loop range. Ardour's Lua cannot mark a range as the loop, but
-- a session file can: save, mark it there, load again.
local session_dir = dir .. "/session"
if not create_session(session_dir, "session", rate) then fail("cannot create the session") end
local map = Temporal.TempoMap.fetch_writable()
map:set_tempo(Temporal.Tempo(tempo, tempo, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(map)
Session:locations():add_range(at(cycle_start), at(cycle_end))
if Session:save_state("", false, false, false, false, false) ~= 0 then fail("cannot save the session") end
close_session()
local file = session_dir .. "/session.ardour"
local xml = ARDOUR.LuaAPI.file_get_contents(file)
local marked
xml, marked = xml:gsub('name="range1"([^>]*)flags="IsRangeMarker"', 'name="Loop"%1flags="IsAutoLoop"')
if marked ~= 1 then fail("no range to mark as the loop in " .. file) end
local out = assert(io.open(file, "w"))
out:write(xml)
out:close()
if not load_session(session_dir, "session") then fail("cannot load the session again") end
local loop_location = Session:locations():auto_loop_location()
if not loop_location then fail("the session has no loop range") end
record(string.format("@session block=%d rate=%d tempo=%.17g", Session:get_block_size(),
	Session:nominal_sample_rate(), Temporal.TempoMap.read():quarters_per_minute_at(Temporal.timepos_t(0))))

-- The tracks, connected by hand only: Ardour's auto-connect thread would add ports to them
-- while this script still configures them.
ARDOUR.config():set_input_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
ARDOUR.config():set_output_auto_connect(ARDOUR.AutoConnectOption.ManualConnect)
local info = ARDOUR.LuaAPI.new_plugin_info("Tandrel Bridge", ARDOUR.PluginType.VST3)
if info:isnil() then fail("Ardour does not know the plug-in (scanner cache missing?)") end
local midi, audio = ARDOUR.DataType("midi"), ARDOUR.DataType("audio")
local function midi_track(name, instrument, outputs)
	local list = Session:new_midi_track(ARDOUR.ChanCount(midi, 1), outputs, instrument ~= nil,
		instrument or ARDOUR.PluginInfo(), nil, nil, 1, name, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, false, false)
	if list:size() ~= 1 then fail("cannot add track " .. name) end
	return list:front()
end
local bridge = midi_track("Bridge", info, ARDOUR.ChanCount(audio, 2))
if bridge:nth_plugin(0):isnil() then fail("the plug-in did not load") end
local bridge_out = bridge:output():midi(0)
if bridge_out:isnil() then fail("the Bridge track has no MIDI output") end
local function recorder(name)
	local t = midi_track(name, nil, ARDOUR.ChanCount(midi, 1))
	t:input():disconnect_all(nil)
	if t:input():connect(t:input():midi(0), bridge_out:name(), nil) ~= 0 then
		fail("cannot connect " .. bridge_out:name() .. " to " .. name)
	end
	return t
end
local take = recorder("Take")
local cycle = recorder("Cycle")

local function wait_until(what, cond, seconds)
	local limit = ARDOUR.LuaAPI.monotonic_time() + seconds * 1e6
	while not cond() do
		if ARDOUR.LuaAPI.monotonic_time() > limit then fail("timed out waiting for " .. what) end
		sleep(0.002)
	end
end

-- The driver creates this file once the plug-in holds the companion's loop.
local ready = dir .. "/companion-ready"
wait_until("the companion's loop",
	function() return ARDOUR.LuaAPI.file_test(ready, ARDOUR.LuaAPI.FileTest.Exists) end, 60)

local UI = ARDOUR.TransportRequestSource.TRS_UI
local function sample_at(beats) return at(beats):samples() end
local function arm(track, on)
	track:rec_enable_control():set_value(on and 1 or 0, PBD.GroupControlDisposition.NoGroup)
end
local function stop()
	Session:request_stop(false, false, UI)
	wait_until("the transport to stop", function() return Session:transport_stopped() end, 30)
	sleep(0.3) -- the butler finishes the take
	record(string.format("@stopped sample=%d xruns=%d", Session:transport_sample(), Session:get_xrun_count()))
end
local function report(section, track)
	local map = Temporal.TempoMap.read()
	local index = 0
	for r in track:playlist():region_list():iter() do
		index = index + 1
		local pos, start = r:position():beats(), r:start():beats()
		local len = (r:position() + r:length()):beats() - pos
		record(string.format("@region section=%s index=%d start=%d length=%d sample=%d samples=%d", section,
			index, ticks_of(pos), ticks_of(len), r:position():samples(), r:length():samples()))
		-- Takes of one loop recording share a source: each region shows its part of it.
		local first, last = ticks_of(start), ticks_of(start + len)
		for note in ARDOUR.LuaAPI.note_list(r:to_midiregion():model()):iter() do
			local t = ticks_of(note:time())
			if t >= first and t < last then
				local a = pos + (note:time() - start)
				local e = a + note:length()
				record(string.format(
					"@note section=%s region=%d pitch=%d velocity=%d start=%d end=%d sample=%d end_sample=%d",
					section, index, note:note(), note:velocity(), ticks_of(a), ticks_of(e), map:sample_at_beats(a),
					map:sample_at_beats(e)))
			end
		end
	end
end

-- Section 1: roll, locate while rolling, record the passes, stop.
arm(take, true)
Session:request_roll(UI)
wait_until("the transport to reach the locate point",
	function() return Session:transport_sample() >= sample_at(locate_at) end, 60)
Session:request_locate(sample_at(locate_to), false, ARDOUR.LocateTransportDisposition.MustRoll, UI)
wait_until("the locate", function()
	local s = Session:transport_sample()
	return Session:transport_rolling() and s >= sample_at(locate_to) and s < sample_at(locate_to + loop_beats)
end, 30)
-- Recording starts after the locate: a locate while recording would drop the take.
Session:maybe_enable_record(false)
wait_until("recording", function() return Session:actively_recording() end, 30)
record(string.format("@recording section=take sample=%d", Session:transport_sample()))
local take_end = (math.floor(locate_to / loop_beats) + 1 + passes) * loop_beats
wait_until("the passes", function() return Session:transport_sample() >= sample_at(take_end + 0.5) end, 120)
stop()
Session:disable_record(false, false)
arm(take, false)
report("take", take)

-- Section 2: Ardour loops the range itself.
arm(cycle, true)
Session:request_locate(sample_at(cycle_start), false, ARDOUR.LocateTransportDisposition.MustStop, UI)
wait_until("the locate to the loop start",
	function() return Session:transport_stopped() and Session:transport_sample() == sample_at(cycle_start) end,
	30)
Session:maybe_enable_record(false)
Session:request_play_loop(true, true)
wait_until("the loop to play",
	function() return Session:get_play_loop() and Session:transport_rolling() end, 30)
local wraps, last = 0, Session:transport_sample()
wait_until("the cycles", function()
	local s = Session:transport_sample()
	if s < last then wraps = wraps + 1 end
	last = s
	-- stop half-way through the cycle after the last full one
	return wraps >= cycles and s >= sample_at((cycle_start + cycle_end) / 2)
end, 120)
stop()
Session:request_play_loop(false, false)
Session:disable_record(false, false)
arm(cycle, false)
report("cycle", cycle)
record("@done")
