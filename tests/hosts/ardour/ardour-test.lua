-- SPDX-FileCopyrightText: 2026 Ostrevan
-- SPDX-License-Identifier: AGPL-3.0-or-later

-- The plug-in inside Ardour, driven by ardour7-lua or ardour8-lua on the
-- dummy audio backend (run-ardour-test.sh prepares the folders and the plug-in
-- cache), as a VST3 or as an LV2 (MOROVIN_ARDOUR_FORMAT), with the same checks.
--
--   1. Ardour lists the plug-in by name, vendor and category as a MIDI effect,
--      loads the module under test, and no instance publishes before it has
--      its channel.
--   2. A MIDI region plays through it into ACE Reasonable Synth: the MIDI
--      after it equals the MIDI before it, the synth sounds, and the link
--      region shows what the tracker's rules give, block by block.
--   3. Instances started on one link channel settle on distinct channels;
--      the session saves each one's channel (for a VST3 Ardour's "Link Ch"
--      also follows each move; for an LV2 it cannot, see lv2LinkControl,
--      but Ardour takes it for an integer from 1 to 32).
--   4. Reopened in a new Ardour process, every instance keeps its saved
--      channel with no new move, and through playback; a "Link Ch" value set
--      from Ardour moves its publishing.
--   5. Ardour's per-insert DSP figures, next to an empty MIDI effect's.
--
-- run-ardour-test.sh runs it twice, as two Ardour processes one after the
-- other: MOROVIN_ARDOUR_PHASE=create makes, checks and saves the session
-- (1, 3) and hands what it found to MOROVIN_ARDOUR_PHASE=reload, which
-- reopens it (2, 4, 5).
--
-- A VST3's "Link Ch" follows the plug-in's own moves through the plug-in's
-- message loop, which the framework runs on whatever thread the host runs
-- that loop on. MOROVIN_ARDOUR_RUNS_LOOP=1 says this Ardour runs it (Ardour 7
-- always; Ardour 8 only with its window, so headless never): there "Link Ch"
-- must show each move. Without it the parameter keeps showing the channel
-- left, and the checks go by where each instance publishes and what its
-- saved state holds, which is what a reopened session goes by.
--
-- Prints "ok"/"FAIL" lines, notes, the figures and a RESULT line, which
-- run-ardour-test.sh goes by.
-- Waits are on Ardour's process cycles and playhead, never on the clock.

io.stdout:setvbuf ("line")

-- The session files' reading and writing, shared with the GUI test.
local files = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-files.lua")

local work = assert (os.getenv ("MOROVIN_ARDOUR_WORK"), "MOROVIN_ARDOUR_WORK")
local format = os.getenv ("MOROVIN_ARDOUR_FORMAT") or "vst3"
local modulePath = assert (os.getenv ("MOROVIN_ARDOUR_MODULE"), "MOROVIN_ARDOUR_MODULE")
local vst3Path = os.getenv ("MOROVIN_ARDOUR_VST3_PATH") or ""
local emptyName = os.getenv ("MOROVIN_ARDOUR_EMPTY_NAME") or ""
local phase = os.getenv ("MOROVIN_ARDOUR_PHASE") or "create"
assert (phase == "create" or phase == "reload", "MOROVIN_ARDOUR_PHASE is create or reload")
local hostRunsLoop = os.getenv ("MOROVIN_ARDOUR_RUNS_LOOP") == "1"
-- What the create phase hands to the reload phase.
local handOver = work .. "/phase-create.txt"
local regionPath = "/dev/shm/QuorvialXLink2"

local pluginName = "Morovin MIDI"
local lv2 = format == "lv2"
assert (lv2 or format == "vst3", "MOROVIN_ARDOUR_FORMAT is vst3 or lv2")
local pluginType = lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3
-- Whether Ardour's "Link Ch" shows the plug-in's own moves: a VST3's does
-- where the host runs the plug-in's message loop; an LV2's never does (see
-- lv2LinkControl).
local linkChFollows = not lv2 and hostRunsLoop
local lv2Uri = "urn:ostrevan:morovin-midi"
local linkChUri = lv2Uri .. ":linkCh"
local synthUri = "https://community.ardour.org/node/7596" -- ACE Reasonable Synth
local recorderName = "Morovin Test MIDI Recorder"
local probeName = "Morovin Test Audio Probe"
local sessionName = "morovin"
local sessionDir = work .. "/session"
local rate = 48000
local ticksPerBeat = 1920
local samplesPerTick = rate * 60 / 120 / ticksPerBeat -- the session's default 120 bpm

local failures = 0

local function check (condition, what)
	print ((condition and "ok   " or "FAIL ") .. what)
	if not condition then failures = failures + 1 end
	return condition
end

local function finish ()
	print (failures == 0 and "RESULT: pass" or ("RESULT: " .. failures .. " failure(s)"))
	io.stdout:flush ()
	-- Closing the second session of a process hangs Ardour 7.3 in its graph
	-- threads, and exit() with a session open runs the libraries' static
	-- destructors under running engine and plug-in threads. Nothing is left
	-- to save, so the process ends itself at once; run-ardour-test.sh goes by
	-- the RESULT line.
	local stat = io.open ("/proc/self/stat")
	local pid = stat and stat:read ("n")
	if pid then os.execute ("kill -KILL " .. math.floor (pid)) end
	os.exit (failures == 0 and 0 or 1)
end

-- Gives up with a failure; nothing after it could be trusted.
local function fatal (what)
	check (false, what)
	finish ()
end

-- One cycle at a time, each waited for in slices: a machine busy with
-- other work only makes a cycle late. Only an engine silent for two minutes
-- (the engine has stopped) fails here.
local function cycles (n)
	for _ = 1, n do
		local waited = 0
		while not ARDOUR.LuaAPI.wait_for_process_callback (1, 5000) do
			waited = waited + 1
			if waited == 24 then fatal ("Ardour's engine stopped processing") end
		end
	end
end

-- Waits, one process cycle at a time, until done() holds; a bound on cycles
-- (not on time) turns a never-settling state into a failure.
local function waitFor (what, maxCycles, done)
	for n = 1, maxCycles do
		if done () then
			if n > 1 then print (string.format ("     (%s: after %d cycles)", what, n - 1)) end
			return true
		end
		cycles (1)
	end
	return check (done (), what)
end

---------------------------------------------------------------------------
-- The link region, read as the synth reads it

local function readSlot (channel)
	local f = io.open (regionPath, "rb")
	if not f then return nil end
	local data = f:read (1296)
	f:close ()
	if not data or #data < 1296 then return nil end
	local frequency, note, sequence, owner = string.unpack ("<fi4i4I4", data, 16 + 40 * (channel - 1) + 1)
	return { frequency = frequency, note = note, sequence = sequence, owner = owner }
end

-- True when some instance publishes note `note` on `channel`: the slot holds
-- the note and its sequence moves on over the next cycles.
local function publishes (channel, note)
	local before = readSlot (channel)
	if not before or before.note ~= note then return false end
	cycles (2)
	local after = readSlot (channel)
	return after ~= nil and after.note == note and after.sequence ~= before.sequence
end

---------------------------------------------------------------------------
-- Tracks and plug-ins

local function midiTrack (name, instrument)
	local out = instrument and ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2) or ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1)
	-- strict I/O off: with an instrument it sometimes aborts on a duplicate port
	local list = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), out, false,
		instrument or ARDOUR.PluginInfo (), nil, nil, 1, name, ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	for t in list:iter () do return t end
	fatal ("Ardour created no track " .. name)
end

local function normalised (channel) return (channel - 1) / 31 end

-- An LV2 insert's "Link Ch": Ardour makes a control of each patch:writable
-- property (a PluginPropertyAutomation parameter; Ardour 7.3 names it
-- "property-" and the property's URI) and sends what it is set to to the
-- plug-in as a patch:Set. The control only ever holds what was set through
-- it (PluginPropertyControl::get_value returns the value its own set_value
-- stored): the patch:Set the plug-in sends when it moves itself, or to
-- answer a patch:Get, reaches Ardour's LV2 property cache and its
-- PropertyChanged signal, which no control listens to. Ardour sends no
-- patch:Get at load, and the Lua of Ardour 7 has no call that sends one. The
-- session saves no value for the control; the plug-in's own LV2 state
-- carries the channel.
local function lv2LinkControl (insert)
	local automatable = insert:to_automatable ()
	for parameter in automatable:all_automatable_params ():iter () do
		local control = automatable:automation_control (parameter, false)
		if not control:isnil () and (control:name ():find (linkChUri, 1, true) or control:name () == "Link Ch") then
			return control
		end
	end
	return nil
end

-- "Link Ch" as Ardour holds it; for an LV2 what Ardour set last (0 before).
local function channelOf (insert)
	if lv2 then
		local control = lv2LinkControl (insert)
		return control and math.floor (control:get_value () + 0.5) or nil
	end
	return math.floor (ARDOUR.LuaAPI.get_processor_param (insert, 0, false) * 31 + 0.5) + 1
end

local function setChannel (insert, channel)
	if not lv2 then
		ARDOUR.LuaAPI.set_processor_param (insert, 0, normalised (channel))
		return
	end
	local control = lv2LinkControl (insert)
	if not control then fatal ("Ardour offers no control of the LV2 property " .. linkChUri) end
	control:set_value (channel, PBD.GroupControlDisposition.NoGroup)
end

-- What an instance leaves in the default channel's slot when it runs a
-- block there: its identity as the owner, or a redirect when it loses the
-- slot. The holder's own heartbeat and sequence are left out.
local function defaultSlotMark ()
	local f = io.open (regionPath, "rb")
	local data = f and f:read (56)
	if f then f:close () end
	if not data or #data < 56 then return "0 0 0" end
	local owner, _, redirectSlot, _, redirectTime = string.unpack ("<I4i8i4i4i8", data, 16 + 12 + 1)
	return string.format ("%d %d %d", owner, redirectSlot, redirectTime)
end

-- The move records of every slot (the slot moved to, and when), which an
-- instance writes into the slot it leaves when it loses it: unchanged, they
-- say that nobody moved.
local function moveRecords ()
	local f = io.open (regionPath, "rb")
	local data = f and f:read (1296)
	if f then f:close () end
	if not data or #data < 1296 then return "" end
	local records = {}
	for c = 1, 32 do
		local redirectSlot, _, redirectTime = string.unpack ("<i4i4i8", data, 16 + 40 * (c - 1) + 24 + 1)
		records[c] = string.format ("%d:%d", redirectSlot, redirectTime)
	end
	return table.concat (records, " ")
end

-- Instances of the plug-in created, and those of them that published before
-- they were placed on a track with their channel set.
local created, publishedBeforePlaced = 0, 0

-- A new instance of the plug-in (in the format under test) or of the empty
-- effect (a VST3), its "Link Ch" set before it first runs.
local function addPlugin (track, index, name, channel)
	local ours = name == pluginName
	local before = defaultSlotMark ()
	local p
	if ours then
		p = ARDOUR.LuaAPI.new_plugin (Session, lv2 and lv2Uri or name, pluginType, "")
	else
		p = ARDOUR.LuaAPI.new_plugin (Session, name, ARDOUR.PluginType.VST3, "")
	end
	if p:isnil () then fatal ("Ardour cannot instantiate " .. name) end
	if channel then setChannel (p:to_insert (), channel) end
	if ours then
		created = created + 1
		if defaultSlotMark () ~= before then publishedBeforePlaced = publishedBeforePlaced + 1 end
	end
	track:add_processor_by_index (p, index, nil, true)
	return p
end

-- The one channel on which a live instance publishes note `note`, or nil.
local function channelPublishing (note)
	local before = {}
	for c = 1, 32 do before[c] = readSlot (c) end
	cycles (2)
	local found = nil
	for c = 1, 32 do
		local a, b = before[c], readSlot (c)
		if a and b and a.note == note and b.note == note and a.sequence ~= b.sequence then
			if found then return nil end
			found = c
		end
	end
	return found
end

-- Every path the process maps with the module's file name.
local function mappedModules ()
	local name = modulePath:match ("[^/]+$")
	local paths, seen = {}, {}
	for line in io.lines ("/proc/self/maps") do
		local path = line:match ("^%S+%s+%S+%s+%S+%s+%S+%s+%S+%s+(/.*)$")
		if path and path:match ("[^/]+$") == name and not seen[path] then
			seen[path] = true
			paths[#paths + 1] = path
		end
	end
	return paths
end

local function addLua (track, index, name)
	local p = ARDOUR.LuaAPI.new_luaproc (Session, name)
	if p:isnil () then fatal ("Ardour cannot find the Lua DSP script " .. name) end
	track:add_processor_by_index (p, index, nil, true)
	return p
end

local function sendNow (track, bytes)
	local parser = ARDOUR.RawMidiParser ()
	local complete = false
	for _, b in ipairs (bytes) do complete = parser:process_byte (b) end
	assert (complete)
	track:to_track ():to_midi_track ():write_immediate_event (Evoral.EventType.MIDI_EVENT, parser:buffer_size (), parser:midi_buffer ())
end

-- A route's nth plug-in insert (0-based, counting plug-ins only).
local function pluginInsert (route, index) return route:nth_plugin (index):to_insert () end

local function shmemOf (route, index)
	return pluginInsert (route, index):plugin (0):to_luaproc ():shmem ()
end

---------------------------------------------------------------------------
-- The phrase: single notes, a chord struck over 8 ms, a bend on it, an
-- all-notes-off while it is held, a note after that, and the bend back.
-- Times in ticks (1920 a beat, 12.5 samples a tick at 120 bpm and 48 kHz).

local phrase = {
	{ 960, { 0x90, 60, 100 } }, { 2880, { 0x80, 60, 64 } },
	{ 3840, { 0x90, 64, 100 } }, { 5760, { 0x80, 64, 64 } },
	{ 7680, { 0x90, 64, 90 } }, { 7696, { 0x90, 57, 90 } }, { 7712, { 0x90, 60, 90 } },
	{ 9600, { 0xE0, 0x00, 0x60 } }, -- bend 12288: +1 semitone
	{ 11520, { 0xB0, 123, 0 } },
	{ 12480, { 0x90, 72, 100 } }, { 13440, { 0x80, 72, 64 } },
	{ 14400, { 0xE0, 0x00, 0x40 } }, -- bend back to the centre
	{ 15360, { 0x80, 57, 0 } }, { 15360, { 0x80, 60, 0 } }, { 15360, { 0x80, 64, 0 } },
}
local phraseTicks = 17280

local function hz (note, bend) return 440 * 2 ^ ((note - 69 + 2 * (bend - 8192) / 8192) / 12) end

-- What the link shows between the phrase's events, by the tracker's rules:
-- the lowest of the notes struck within 30 ms of the newest, the last such
-- note kept once nothing is held, the wheel at +-2 semitones.
local expected = {
	{ 0, 960, -1, 0 }, -- nothing struck yet
	{ 960, 2880, 60, hz (60, 8192) },
	{ 2880, 3840, 60, hz (60, 8192) }, -- released: the note stays
	{ 3840, 5760, 64, hz (64, 8192) },
	{ 5760, 7680, 64, hz (64, 8192) },
	{ 7712, 9600, 57, hz (57, 8192) }, -- the chord: its lowest, struck second
	{ 9600, 11520, 57, hz (57, 12288) },
	{ 11520, 12480, 57, hz (57, 12288) }, -- all-notes-off: nothing held, the note stays
	{ 12480, 13440, 72, hz (72, 12288) },
	{ 13440, 14400, 72, hz (72, 12288) }, -- were the chord still held, 57 again
	{ 14400, 15360, 72, hz (72, 8192) },
	{ 15360, phraseTicks, 72, hz (72, 8192) },
}

-- Session XML: Ardour 7.3 has no Lua call to import a MIDI file, so the file
-- goes in as a source, a whole-file region and one region per playlist.
local function addRegion (trackNames)
	local ok, err = files.addMidiRegions (sessionDir, sessionName, { {
		file = "phrase.mid",
		data = files.smf (ticksPerBeat, phrase, phraseTicks),
		ticks = phraseTicks,
		discrete = { "midi-pitch-bender-0", "midicc-0-123" },
		routes = trackNames,
	} })
	if not ok then fatal (err) end
end

---------------------------------------------------------------------------
-- Rolling the region

-- Rolls from the start to the phrase's end and a little more, reading the
-- link on `channel` each cycle. Each observation is (first, last, slot): the
-- slot was read while the playhead went from first to last. started() runs
-- once the transport rolls, ending() before it is asked to stop.
local function roll (channel, started, ending)
	local observations = {}
	Session:request_locate (0, false, ARDOUR.LocateTransportDisposition.MustStop, ARDOUR.TransportRequestSource.TRS_UI)
	waitFor ("the playhead goes to the start", 2000, function ()
		return Session:transport_sample () == 0 and not Session:transport_rolling ()
	end)
	local stopAt = math.floor (phraseTicks * samplesPerTick) + rate // 10
	Session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
	waitFor ("the transport rolls", 2000, function () return Session:transport_rolling () end)
	started ()
	local guard = 0
	while Session:transport_sample () < stopAt do
		cycles (1)
		local first = Session:transport_sample ()
		local slot = readSlot (channel)
		local last = Session:transport_sample ()
		if slot and Session:transport_rolling () then
			observations[#observations + 1] = { first, last, slot }
		end
		guard = guard + 1
		if guard > 50000 then fatal ("the transport never reached the phrase's end") end
	end
	ending ()
	Session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
	waitFor ("the transport stops", 2000, function () return not Session:transport_rolling () end)
	cycles (2)
	return observations
end

local function recorded (route, index, from)
	local mem = shmemOf (route, index):to_int (0):array ()
	local events = {}
	for n = from or 0, mem[1] - 1 do
		local packed = mem[5 + 3 * n]
		events[#events + 1] = { time = mem[3 + 3 * n], size = mem[4 + 3 * n],
			bytes = { packed & 0xff, (packed >> 8) & 0xff, (packed >> 16) & 0xff } }
	end
	return events, mem[1], mem[2]
end

local function describe (e)
	local b = {}
	for i = 1, math.min (e.size, 3) do b[i] = string.format ("%02x", e.bytes[i]) end
	return string.format ("%d:%s", e.time, table.concat (b, " "))
end

---------------------------------------------------------------------------

-- The tracks of the DSP figures (5), the first of which only warms up: the
-- session's first track runs colder than the rest, so the plug-ins alternate
-- after it. Each module's first instance runs colder than its later ones.
local function dspTrackList (withEmpty)
	local tracks = { { "DSP warm-up", pluginName } }
	if withEmpty then tracks[2] = { "DSP warm-up 2", emptyName } end
	for round = 1, 3 do
		tracks[#tracks + 1] = { "DSP Morovin " .. round, pluginName }
		if withEmpty then tracks[#tracks + 1] = { "DSP empty " .. round, emptyName } end
	end
	return tracks
end
-- The warm-up instance holds channel 1, so that no instance that moves can
-- land on the default channel; the others keep clear of 3's channels.
local function dspChannel (i) return i == 1 and 1 or 19 + i end

local playChannel = 9
local sharedChannel = 5

-- 1 and 3, in the first process: the session made, checked and saved.
local function create ()
	if not create_session (sessionDir, sessionName, rate) then fatal ("Ardour could not create a session") end
	check (Session:nominal_sample_rate () == rate, "the session runs at 48 kHz")

	-- 1. The plug-in as Ardour lists it.
	local found, emptyInfo = {}, nil
	local formatName = lv2 and "LV2" or "VST3"
	for info in ARDOUR.LuaAPI.list_plugins ():iter () do
		if info.type == pluginType and info.name == pluginName then found[#found + 1] = info end
		if info.type == ARDOUR.PluginType.VST3 and info.name == emptyName then emptyInfo = info end
	end
	if not check (#found == 1, "Ardour lists \"Morovin MIDI\" once among its " .. formatName .. " plug-ins (found " .. #found .. ")") then
		fatal ("without the plug-in nothing else can run")
	end
	local info = found[1]
	print (string.format ("     listed: type %s, \"%s\" by \"%s\", category \"%s\", id %s", formatName, info.name,
		info.creator, info.category, info.unique_id))
	if lv2 then check (info.unique_id == lv2Uri, "its URI is " .. lv2Uri) end
	check (info.creator == "Ostrevan", "its vendor is Ostrevan (" .. info.creator .. ")")
	-- A VST3's category is its subcategory; an LV2's is the label of its
	-- plug-in class, lv2:MIDIPlugin's as the system's bundles give it (checked
	-- by URI before the start).
	local category = lv2 and os.getenv ("MOROVIN_ARDOUR_LV2_CATEGORY") or "Fx"
	check (info.category == category, "its category is " .. category .. " (" .. info.category .. ")")
	check (info.n_inputs:n_midi () == 1 and info.n_outputs:n_midi () == 1, "it has one MIDI input and one MIDI output")
	check (info.n_inputs:n_audio () == 0 and info.n_outputs:n_audio () == 0, "it has no audio input or output")
	check (not info:is_instrument (), "Ardour does not take it for an instrument")
	local withEmpty = emptyName ~= ""
	if withEmpty then check (emptyInfo ~= nil, "Ardour lists the empty MIDI effect \"" .. emptyName .. "\"") end
	withEmpty = withEmpty and emptyInfo ~= nil

	local synth = ARDOUR.LuaAPI.new_plugin_info (synthUri, ARDOUR.PluginType.LV2)
	if synth:isnil () then fatal ("Ardour has no ACE Reasonable Synth") end

	-- 5's tracks first.
	local dspTracks = dspTrackList (withEmpty)
	local warmUpOwner = nil
	for i, t in ipairs (dspTracks) do
		addPlugin (midiTrack (t[1]), 0, t[2], t[2] == pluginName and dspChannel (i) or nil)
		-- The warm-up instance takes channel 1 in its first cycles; until it
		-- has, that publish would look like the next new instance's. Who
		-- holds channel 1 is noted here too (an LV2's "Link Ch" in Ardour
		-- cannot say).
		if i == 1 then
			cycles (2)
			if lv2 then warmUpOwner = readSlot (1) and readSlot (1).owner end
		end
	end

	-- 2's track: recorder, plug-in, recorder, synth, audio probe.
	local play = midiTrack ("Play", synth)
	addLua (play, 0, recorderName)
	addPlugin (play, 1, pluginName, playChannel)
	addLua (play, 2, recorderName)
	check (pluginInsert (play, 3):plugin (0):name () == "ACE Reasonable Synth", "the synth comes after the plug-in on the track")
	addLua (play, 4, probeName)

	-- 3. Three instances on link channel 5, each holding a note of its own so
	-- that the link shows which instance publishes where.
	local linkTracks = {}
	for k = 1, 3 do
		local t = midiTrack ("Link " .. k)
		addPlugin (t, 0, pluginName, sharedChannel)
		sendNow (t, { 0x90, 40 + k, 100 })
		linkTracks[k] = t
	end

	local modules = mappedModules ()
	check (#modules == 1 and modules[1] == modulePath, "Ardour runs the module under test, " .. modulePath ..
		(#modules == 1 and modules[1] == modulePath and "" or (" (it mapped: " .. table.concat (modules, ", ") .. ")")))
	-- A block published before that goes to the default channel and may take
	-- it from the instance that holds it (the warm-up's, here). Ardour runs
	-- each new LV2 instance for a block at its defaults to read its latency.
	check (publishedBeforePlaced == 0, string.format ("no instance publishes before it is on its track with its channel set"
		.. " (%d of %d published on the default channel as they were created)", publishedBeforePlaced, created))

	-- Where "Link Ch" follows the moves it must say where each instance
	-- publishes; elsewhere the notes on the link say who went where.
	local channels = {}
	local function settled ()
		local seen = {}
		for k, t in ipairs (linkTracks) do
			local c
			if linkChFollows then
				c = channelOf (pluginInsert (t, 0))
				if not publishes (c, 40 + k) then return false end
			else
				c = channelPublishing (40 + k)
			end
			if not c or seen[c] or c == playChannel or c == 1 then return false end
			seen[c] = true
			channels[k] = c
		end
		return true
	end
	waitFor (linkChFollows and "the three instances settle on distinct channels where Ardour's \"Link Ch\" says they publish"
		or "the three instances settle on distinct channels", 1000, settled)
	local kept = 0
	local shown = {}
	for k = 1, 3 do
		shown[k] = channelOf (pluginInsert (linkTracks[k], 0))
		print (string.format ("     Link %d: channel %s, Ardour's \"Link Ch\" reads %s", k, tostring (channels[k]), tostring (shown[k])))
		if channels[k] == sharedChannel then kept = kept + 1 end
	end
	check (kept == 1, linkChFollows and "one instance keeps channel 5, the other two moved and Ardour saw the moves"
		or "one instance keeps channel 5, the other two moved")
	if not lv2 and not hostRunsLoop then
		-- Nothing is announced from the audio thread: the parameter follows
		-- when the host runs the plug-in's message loop, which this one never
		-- does headless.
		print (string.format ("note this Ardour runs no message loop for the plug-in headless, so \"Link Ch\" shows the channel"
			.. " each instance started on until a host runs it: it reads %s for Link 1-3, which publish on %s, %s, %s",
			table.concat ({ tostring (shown[1]), tostring (shown[2]), tostring (shown[3]) }, ", "),
			tostring (channels[1]), tostring (channels[2]), tostring (channels[3])))
	end
	check (channelOf (pluginInsert (Session:route_by_name (dspTracks[1][1]), 0)) == 1 and publishes (1, -1)
		and (not lv2 or readSlot (1).owner == warmUpOwner),
		"the warm-up instance holds channel 1, so no instance moved onto the default channel")
	check (channelOf (pluginInsert (play, 1)) == playChannel and publishes (playChannel, -1),
		"the Play track's instance publishes on channel 9, as set from Ardour")
	if lv2 then
		-- The description's range, atom:Int, is what Ardour goes by.
		local desc = lv2LinkControl (pluginInsert (play, 1)):desc ()
		check (desc.integer_step and desc.lower == 1 and desc.upper == 32,
			string.format ("Ardour takes \"Link Ch\" for an integer from 1 to 32 (integer steps %s, %s to %s)",
				tostring (desc.integer_step), tostring (desc.lower), tostring (desc.upper)))
	end

	Session:save_state ("", false, false, false, false, false)
	local xml = files.read (sessionDir .. "/" .. sessionName .. ".ardour")
	for k = 1, 3 do
		if lv2 then
			local controllable, state = files.savedLv2Channel (xml, "Link " .. k, sessionDir)
			check (state ~= nil and state == channels[k],
				string.format ("the session saves Link %d's channel %s (plug-in state %s; Ardour's \"Link Ch\" %s)", k,
					tostring (channels[k]), tostring (state), controllable and tostring (controllable) or "not saved"))
		else
			local controllable, port, state = files.savedChannel (xml, "Link " .. k)
			local want = normalised (channels[k] or 0)
			local what = string.format ("Link %d's channel %s (Link Ch %s, port %s, plug-in state %s)", k,
				tostring (channels[k]), tostring (controllable), tostring (port), tostring (state))
			if linkChFollows then
				check (controllable and port and state and math.abs (controllable - want) < 1e-4 and math.abs (port - want) < 1e-4
					and state == channels[k], "the session saves " .. what)
			else
				-- Ardour restores the parameter's port value first and the
				-- plug-in's state last, so the state decides.
				check (state ~= nil and state == channels[k], "the plug-in's saved state holds " .. what)
			end
		end
	end

	-- Nothing may keep an instance alive past the close: it would hold its
	-- channel's slot for another 1.5 s and push the reloaded instance away.
	local playlists = { "Play" }
	for _, t in ipairs (dspTracks) do playlists[#playlists + 1] = t[1] end
	play, linkTracks, info, found, emptyInfo, synth = nil, nil, nil, nil, nil, nil
	collectgarbage ()
	collectgarbage ()
	close_session ()
	addRegion (playlists)
	files.write (handOver, string.format ("%d %d %d %d\n", withEmpty and 1 or 0, channels[1] or 0, channels[2] or 0, channels[3] or 0))
end

-- 2, 4 and 5, in a new process: the saved session reopened and played.
local function reload ()
	local handed = io.open (handOver, "rb")
	if not handed then fatal ("the create phase left nothing to reopen") end
	local withEmptyFlag, c1, c2, c3 = handed:read ("n", "n", "n", "n")
	handed:close ()
	local withEmpty = withEmptyFlag == 1
	local channels = { math.floor (c1), math.floor (c2), math.floor (c3) }
	local dspTracks = dspTrackList (withEmpty)

	-- The instances of the first process released their slots when its
	-- session closed; their move records stay.
	local recordsBefore = moveRecords ()
	if not load_session (sessionDir, sessionName) then fatal ("Ardour could not load the saved session") end

	local play = Session:route_by_name ("Play")
	local linkTracks = {}
	for k = 1, 3 do linkTracks[k] = Session:route_by_name ("Link " .. k) end
	local allReal = true
	for _, r in ipairs ({ play, linkTracks[1], linkTracks[2], linkTracks[3] }) do
		local insert = pluginInsert (r, r == play and 1 or 0)
		allReal = allReal and not insert:isnil () and insert:type () == pluginType
			and insert:plugin (0):name () == pluginName
	end
	check (allReal, "after reopening every insert is the real plug-in again, not a stand-in")
	check (play:to_track ():playlist ():region_list ():size () == 1, "the Play track has the phrase's region")

	-- Where each instance is: Ardour's "Link Ch" (for an LV2 what Ardour set
	-- last, 0 after reopening) and what the link shows.
	local function showLinks ()
		for k, t in ipairs (linkTracks) do
			local c = channelOf (pluginInsert (t, 0)) or 0
			local slot = readSlot (math.max (c, 1))
			print (string.format ("     Link %d: Link Ch %d, that slot holds note %d; the link shows its note on channel %s",
				k, c, slot and slot.note or -99, tostring (channelPublishing (50 + k))))
		end
	end
	for k, t in ipairs (linkTracks) do sendNow (t, { 0x90, 50 + k, 100 }) end
	if not waitFor ("after reopening each instance publishes on its saved channel", 1000, function ()
		for k, t in ipairs (linkTracks) do
			if (linkChFollows and channelOf (pluginInsert (t, 0)) ~= channels[k]) or not publishes (channels[k], 50 + k) then
				return false
			end
		end
		return true
	end) then showLinks () end
	waitFor ("after reopening the warm-up instance publishes on its saved channel 1 again", 1000, function ()
		return (lv2 or channelOf (pluginInsert (Session:route_by_name (dspTracks[1][1]), 0)) == 1) and publishes (1, -1)
	end)
	check (moveRecords () == recordsBefore, "no instance moved when the session was reopened")
	if not linkChFollows then
		local readings = {}
		for k, t in ipairs (linkTracks) do readings[k] = tostring (channelOf (pluginInsert (t, 0))) end
		print ("note after reopening Ardour's \"Link Ch\" reads " .. table.concat (readings, ", ") .. " for Link 1-3")
	end

	-- 2 and 5: play the region.
	local dspInserts = {}
	for _, t in ipairs (dspTracks) do
		dspInserts[#dspInserts + 1] = { t[1], pluginInsert (Session:route_by_name (t[1]), 0) }
	end
	local _, beforeStart = recorded (play, 0)
	local _, afterStart = recorded (play, 2)
	local stats = {}
	local observations = roll (playChannel, function ()
		for _, d in ipairs (dspInserts) do d[2]:clear_stats () end
	end, function ()
		for _, d in ipairs (dspInserts) do
			local ok, s = d[2]:get_stats (0, 0, 0, 0)
			stats[#stats + 1] = { d[1], ok and s or nil }
		end
	end)
	local before, _, droppedBefore = recorded (play, 0, beforeStart)
	local after, _, droppedAfter = recorded (play, 2, afterStart)
	check (droppedBefore == 0 and droppedAfter == 0, "the recorders had room for every event")

	-- The region as it reached the plug-in: the phrase, event for event, all
	-- shifted by the same number of samples (where the playhead stood).
	-- Events at one time may come in any order: compare both sorted.
	local function key (time, bytes) return string.format ("%012d %02x%02x%02x", time, bytes[1], bytes[2], bytes[3]) end
	local offset = before[1] and (before[1].time - math.floor (phrase[1][1] * samplesPerTick)) or 0
	local want, got = {}, {}
	for _, e in ipairs (phrase) do want[#want + 1] = key (math.floor (e[1] * samplesPerTick) + offset, e[2]) end
	for _, e in ipairs (before) do got[#got + 1] = key (e.time, e.size == 3 and e.bytes or { 0, 0, 0 }) end
	table.sort (want)
	table.sort (got)
	local asPlayed = table.concat (want, ",") == table.concat (got, ",")
	if not check (asPlayed, string.format ("the plug-in received the region's %d events at their times (%d recorded)", #phrase, #before)) then
		for i, e in ipairs (before) do print ("     before " .. i .. " " .. describe (e)) end
	end

	local same = #before == #after
	for i = 1, math.min (#before, #after) do
		local a, b = before[i], after[i]
		same = same and a.time == b.time and a.size == b.size
			and a.bytes[1] == b.bytes[1] and a.bytes[2] == b.bytes[2] and a.bytes[3] == b.bytes[3]
	end
	if not check (same, string.format ("MIDI after the plug-in equals MIDI before it: %d events, same bytes, same sample times", #before)) then
		for i = 1, math.max (#before, #after) do
			print (string.format ("     %3d before %-20s after %s", i, before[i] and describe (before[i]) or "-", after[i] and describe (after[i]) or "-"))
		end
	end

	local peak = shmemOf (play, 4):to_float (0):array ()[1]
	check (peak > 0.01, string.format ("the synth after the plug-in sounds (peak %.3f)", peak))

	-- The link, read while the region played: each stretch between events,
	-- read where no event of it could be half applied, shows the rules' note
	-- and frequency. Times in the recorders' frame, where the events landed.
	local block = Session:get_block_size ()
	local seen, wrong, reads = {}, 0, 0
	local function judge (observations, pass)
		reads = reads + #observations
		for _, o in ipairs (observations) do
			for i, x in ipairs (expected) do
				local from = math.floor (x[1] * samplesPerTick) + offset
				local to = math.floor (x[2] * samplesPerTick) + offset
				-- A later pass starts from what the one before left: its
				-- last note, the wheel centred.
				local note, frequency = x[3], x[4]
				if i == 1 and pass > 1 then note, frequency = expected[#expected][3], expected[#expected][4] end
				-- Events before `first` are applied; events up to a cycle after
				-- `last` may be, so those stretches are left out.
				if o[1] > from and o[2] + 2 * block <= to then
					local s = o[3]
					if s.note == note and math.abs (s.frequency - frequency) < 0.01 then
						seen[i] = true
					else
						wrong = wrong + 1
						print (string.format ("     pass %d, at %d-%d the link shows note %d %.2f Hz, the rules give %d %.2f Hz",
							pass, o[1], o[2], s.note, s.frequency, note, frequency))
					end
				end
			end
		end
	end
	local function unseen ()
		local list = {}
		for i, x in ipairs (expected) do if not seen[i] then list[#list + 1] = string.format ("%d-%d", x[1], x[2]) end end
		return list
	end
	judge (observations, 1)
	-- This script reads the link between Ardour's cycles, on a thread of its
	-- own; on a busy machine it can miss a short stretch. The region plays
	-- again until every stretch has been read, however slowly that goes.
	local pass = 1
	while #unseen () > 0 and pass < 20 do
		pass = pass + 1
		judge (roll (playChannel, function () end, function () end), pass)
	end
	check (wrong == 0, string.format ("the link never showed anything but what the rules give (%d reads, %d pass%s)",
		reads, pass, pass == 1 and "" or "es"))
	local missed = unseen ()
	check (#missed == 0, "the link was read in every stretch between events" ..
		(#missed > 0 and (" (not in ticks " .. table.concat (missed, ", ") .. ")") or ""))

	-- 4, continued: through playback nobody moved.
	local still = true
	for k, t in ipairs (linkTracks) do
		still = still and (not linkChFollows or channelOf (pluginInsert (t, 0)) == channels[k]) and publishes (channels[k], 50 + k)
	end
	-- The Play track's instance holds the phrase's last note.
	local playStill
	if lv2 then
		playStill = publishes (playChannel, expected[#expected][3])
	else
		playStill = channelOf (pluginInsert (play, 1)) == playChannel
	end
	if not check (still and playStill, "every instance kept its channel through playback") then
		showLinks ()
	end

	-- A value set from Ardour's side, as automation sets it.
	local used = { [playChannel] = true }
	for k = 1, 3 do used[channels[k]] = true end
	for i = 1, #dspTracks do used[dspChannel (i)] = true end
	local target = 32
	while used[target] do target = target - 1 end
	local oldChannel = channels[1]
	setChannel (pluginInsert (linkTracks[1], 0), target)
	waitFor ("Link 1 publishes on channel " .. target .. " once Ardour sets its \"Link Ch\" there", 1000,
		function () return publishes (target, 51) end)
	check (channelOf (pluginInsert (linkTracks[1], 0)) == target, "Ardour's \"Link Ch\" for Link 1 reads " .. target)
	local left = readSlot (oldChannel)
	cycles (4)
	check (left and readSlot (oldChannel).sequence == left.sequence, "nothing publishes on its old channel " .. oldChannel .. " any more")

	-- 5. The figures: reported, never judged.
	print ("DSP per cycle (" .. block .. " samples at 48 kHz), microseconds, from Ardour's per-insert statistics:")
	print (string.format ("     %-16s %-18s %8s %8s %8s", "track", "plug-in", "min", "avg", "max"))
	local summary = {}
	for i, s in ipairs (stats) do
		local v = s[2]
		print (string.format ("     %-16s %-18s %8s %8s %8s", s[1], dspTracks[i][2],
			v and tostring (v[1]) or "-", v and string.format ("%.1f", v[3]) or "-", v and tostring (v[2]) or "-"))
		if v and not s[1]:find ("warm-up", 1, true) then
			local t = summary[dspTracks[i][2]] or { min = math.huge, avgs = {} }
			t.min = math.min (t.min, v[1])
			t.avgs[#t.avgs + 1] = v[3]
			summary[dspTracks[i][2]] = t
		end
	end
	-- The median track's average: one track caught by a stall elsewhere on
	-- the machine does not move it.
	for _, name in ipairs ({ pluginName, emptyName }) do
		local t = summary[name]
		if t then
			table.sort (t.avgs)
			print (string.format ("     %s: min %d us, avg %.1f us per cycle (median of %d tracks)", name, t.min,
				t.avgs[(#t.avgs + 1) // 2], #t.avgs))
		end
	end
	if not withEmpty then print ("     (no empty MIDI effect was given: its figures are missing)") end
end

local ok, err = pcall (function ()
	if vst3Path ~= "" then ARDOUR.config ():set_plugin_path_vst3 (vst3Path) end
	if phase == "create" then create () else reload () end
end)
if not ok then check (false, "the test script stopped: " .. tostring (err)) end
finish ()
