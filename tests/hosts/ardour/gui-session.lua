-- SPDX-FileCopyrightText: 2026 Ostrevan
-- SPDX-License-Identifier: AGPL-3.0-or-later

-- The GUI test's session, through ardourN-lua (run-ardour-gui-test.sh):
--
--   MOROVIN_GUI_MODE=make    six MIDI tracks M1..M6, the plug-in (the VST3
--                            or the LV2, MOROVIN_ARDOUR_FORMAT) first on
--                            each, every instance saved on link channel 1,
--                            and on each track a region that strikes a note
--                            of its own on every beat
--   MOROVIN_GUI_MODE=saved   prints, for each track, the channel the saved
--                            session holds: "M1 CONTROL PORT STATE", Ardour's
--                            "Link Ch" and its parameter port as channels
--                            ("-" where Ardour saved none) and the channel in
--                            the plug-in's own state
--
-- The session is MOROVIN_GUI_SESSION/morovin.ardour. Prints "RESULT: ok" at
-- the end, or "FAIL" and why.

io.stdout:setvbuf ("line")

local files = dofile (debug.getinfo (1, "S").source:match ("^@(.*/)") .. "session-files.lua")

local mode = os.getenv ("MOROVIN_GUI_MODE") or ""
local sessionDir = assert (os.getenv ("MOROVIN_GUI_SESSION"), "MOROVIN_GUI_SESSION")
local lv2 = (os.getenv ("MOROVIN_ARDOUR_FORMAT") or "vst3") == "lv2"
local vst3Path = os.getenv ("MOROVIN_ARDOUR_VST3_PATH") or ""
local sessionName = "morovin"
local notes = { 60, 62, 64, 65, 67, 69 }
local ticksPerBeat = 1920
local beats = 2400 -- 20 minutes at the session's 120 bpm

-- Ends the process at once: closing a session hangs Ardour 7.3 in its
-- graph threads, and nothing is left to save.
local function finish (result)
	print (result)
	io.stdout:flush ()
	local stat = io.open ("/proc/self/stat")
	local pid = stat and stat:read ("n")
	if pid then os.execute ("kill -KILL " .. math.floor (pid)) end
	os.exit (1)
end

local function fail (what) finish ("FAIL " .. what) end

local function make ()
	if not lv2 and vst3Path ~= "" then ARDOUR.config ():set_plugin_path_vst3 (vst3Path) end
	if not create_session (sessionDir, sessionName, 48000) then fail ("Ardour could not create a session") end
	local sources = {}
	for i, note in ipairs (notes) do
		local name = "M" .. i
		-- MIDI out, no instrument (ARDOUR.PluginInfo (), not nil: nil crashes 7.3)
		local list = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
			ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1), false, ARDOUR.PluginInfo (), nil, nil, 1, name,
			ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
		local track
		for t in list:iter () do track = t end
		if not track then fail ("Ardour created no track " .. name) end
		local plugin = ARDOUR.LuaAPI.new_plugin (Session, lv2 and "urn:ostrevan:morovin-midi" or "Morovin MIDI",
			lv2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.VST3, "")
		if plugin:isnil () then fail ("Ardour cannot instantiate the plug-in") end
		-- Not activated: an instance that never runs never moves, so all six
		-- are saved on the channel they start on.
		track:add_processor_by_index (plugin, 0, nil, false)

		local events = {}
		for b = 0, beats - 1 do
			events[#events + 1] = { b * ticksPerBeat, { 0x90, note, 100 } }
			events[#events + 1] = { b * ticksPerBeat + ticksPerBeat // 2, { 0x80, note, 64 } }
		end
		sources[i] = { file = "m" .. i .. ".mid", data = files.smf (ticksPerBeat, events, beats * ticksPerBeat),
			ticks = beats * ticksPerBeat, routes = { name } }
	end
	Session:save_state ("", false, false, false, false, false)

	local ok, err = files.addMidiRegions (sessionDir, sessionName, sources)
	if not ok then fail (err) end
	-- The inserts active again, as the session opens.
	local path = sessionDir .. "/" .. sessionName .. ".ardour"
	local xml, n = files.read (path):gsub ('(<Processor id="%d+" name="Morovin MIDI") active="0"', '%1 active="1"')
	if n ~= #notes then fail ("the saved session has " .. n .. " inactive inserts of the plug-in, not " .. #notes) end
	files.write (path, xml)
	finish ("RESULT: ok")
end

local function saved ()
	local xml = files.read (sessionDir .. "/" .. sessionName .. ".ardour")
	local function channel (normalised) return normalised and tostring (math.floor (normalised * 31 + 0.5) + 1) or "-" end
	for i = 1, #notes do
		local name = "M" .. i
		if lv2 then
			local control, state = files.savedLv2Channel (xml, name, sessionDir)
			print (string.format ("%s %s - %s", name, control and tostring (math.floor (control + 0.5)) or "-",
				state and tostring (math.floor (state)) or "-"))
		else
			local control, port, state = files.savedChannel (xml, name)
			print (string.format ("%s %s %s %s", name, channel (control), channel (port),
				state and tostring (math.floor (state)) or "-"))
		end
	end
	finish ("RESULT: ok")
end

if mode == "make" then
	make ()
elseif mode == "saved" then
	saved ()
end
fail ("MOROVIN_GUI_MODE is make or saved")
