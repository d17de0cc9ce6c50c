-- SPDX-FileCopyrightText: 2026 Ostrevan
-- SPDX-License-Identifier: AGPL-3.0-or-later

-- What the Ardour tests read and write in a saved session, in plain Lua:
-- MIDI files put in as regions (Ardour 7.3 has no Lua call to import one),
-- and the link channel each plug-in insert was saved with. Loaded with
-- dofile by ardour-test.lua and the GUI test's scripts.

local files = {}

local lv2Uri = "urn:ostrevan:morovin-midi"
local linkChUri = lv2Uri .. ":linkCh"

function files.read (path)
	local f = assert (io.open (path, "rb"))
	local text = f:read ("a")
	f:close ()
	return text
end

function files.write (path, text)
	local f = assert (io.open (path, "wb"))
	f:write (text)
	f:close ()
end

function files.escapePattern (s) return (s:gsub ("%p", "%%%0")) end

-- Text of the first element `tag` (with its body) whose start tag matches.
function files.element (text, tag, attributePattern, from)
	local at = from or 1
	while true do
		local s, e = text:find ("<" .. tag .. "%s[^>]*>", at)
		if not s then return nil end
		local head = text:sub (s, e)
		local close = text:find ("</" .. tag .. ">", e, true)
		if head:find (attributePattern) then
			if head:sub (-2) == "/>" or not close then return head end
			return text:sub (s, close + #tag + 2)
		end
		at = e + 1
	end
end

---------------------------------------------------------------------------
-- MIDI files and regions

-- A standard MIDI file of one track: events { tick, { bytes } } in time
-- order, the end of the track at endTick.
function files.smf (ticksPerBeat, events, endTick)
	local function vlq (n)
		local bytes = { n & 0x7f }
		n = n >> 7
		while n > 0 do
			table.insert (bytes, 1, (n & 0x7f) | 0x80)
			n = n >> 7
		end
		return string.char (table.unpack (bytes))
	end
	local body, last = {}, 0
	for _, e in ipairs (events) do
		body[#body + 1] = vlq (e[1] - last) .. string.char (table.unpack (e[2]))
		last = e[1]
	end
	body[#body + 1] = vlq (endTick - last) .. "\xff\x2f\x00"
	local track = table.concat (body)
	return "MThd" .. string.pack (">I4I2I2I2", 6, 0, 1, ticksPerBeat) .. "MTrk" .. string.pack (">I4", #track) .. track
end

-- Puts MIDI files into a saved session, which must not be loaded: each
-- source { file = name, data = SMF bytes, ticks = length, discrete =
-- { parameters }, routes = { names } } becomes a source, a whole-file region,
-- and a region at the start of each named track's playlist. Times in beats
-- as Ardour writes them, "b<ticks>" at 1920 ticks a beat. Returns nil and
-- what went wrong, or true.
function files.addMidiRegions (sessionDir, sessionName, sourceList)
	local interchange = sessionDir .. "/interchange/"
	local p = io.popen ("ls '" .. interchange .. "'")
	local folder = p:read ("l")
	p:close ()
	if not folder then return nil, "the session has no interchange folder" end
	local path = sessionDir .. "/" .. sessionName .. ".ardour"
	local xml = files.read (path)
	local sources, wholeFiles = {}, {}
	for i, s in ipairs (sourceList) do
		files.write (interchange .. folder .. "/midifiles/" .. s.file, s.data)
		local id = 900000 + 100 * i
		local styles = {}
		-- Discrete: wheel and controller events play as written, not as ramps.
		for _, parameter in ipairs (s.discrete or {}) do
			styles[#styles + 1] = '<InterpolationStyle parameter="' .. parameter .. '" style="Discrete"/>'
		end
		sources[#sources + 1] = string.format ('<Source name="%s" type="midi" flags="" id="%d">%s</Source>', s.file, id,
			table.concat (styles))
		local function region (regionId, name, whole)
			return string.format ('<Region name="%s" type="midi" id="%d" whole-file="%d" start="b0" length="b%d@b0" position="b0" source-0="%d" master-source-0="%d"/>',
				name, regionId, whole, s.ticks, id, id)
		end
		local base = s.file:gsub ("%.mid$", "")
		wholeFiles[#wholeFiles + 1] = region (id + 1, base, 1)
		for k, route in ipairs (s.routes) do
			-- The track's playlist by its id: Ardour 8 names it after the
			-- track with a suffix.
			local playlist = xml:match ('<Route [^>]-name="' .. files.escapePattern (route) .. '"[^>]-midi%-playlist="(%d+)"')
			if not playlist then return nil, "no MIDI track " .. route .. " in the saved session" end
			local n
			xml, n = xml:gsub ('(<Playlist id="' .. playlist .. '"[^>]-)/>',
				"%1>" .. region (id + 1 + k, base .. "." .. k, 0) .. "</Playlist>", 1)
			if n ~= 1 then return nil, "no empty playlist for " .. route .. " in the saved session" end
		end
	end
	local n
	xml, n = xml:gsub ("<Sources/>", "<Sources>" .. table.concat (sources) .. "</Sources>", 1)
	if n ~= 1 then return nil, "the saved session has an unexpected <Sources>" end
	xml, n = xml:gsub ("<Regions/>", "<Regions>" .. table.concat (wholeFiles) .. "</Regions>", 1)
	if n ~= 1 then return nil, "the saved session has an unexpected <Regions>" end
	files.write (path, xml)
	return true
end

---------------------------------------------------------------------------
-- The channel each insert was saved with

function files.base64Decode (text)
	local alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
	text = text:gsub ("[^%w%+/=]", "")
	local out, bits, count = {}, 0, 0
	for c in text:gmatch (".") do
		if c == "=" then break end
		bits = (bits << 6) | (alphabet:find (c, 1, true) - 1)
		count = count + 6
		if count >= 8 then
			count = count - 8
			out[#out + 1] = string.char ((bits >> count) & 0xff)
		end
	end
	return table.concat (out)
end

-- The framework's own base64 (MemoryBlock::toBase64Encoding): the size and
-- a dot, then six bits a character from the lowest bit up, in its alphabet.
function files.juceBase64Decode (size, text)
	local alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
	local out, bits, count = {}, 0, 0
	for c in text:gmatch (".") do
		local v = alphabet:find (c, 1, true)
		if not v then return nil end
		bits = bits | ((v - 1) << count)
		count = count + 6
		while count >= 8 do
			out[#out + 1] = string.char (bits & 0xff)
			bits = bits >> 8
			count = count - 8
		end
	end
	return table.concat (out):sub (1, size)
end

-- What the saved session holds for a route's VST3 insert of the plug-in:
-- Ardour's "Link Ch" controllable, its VST3 parameter port (both normalised)
-- and the channel inside the plug-in's own state.
function files.savedChannel (xml, routeName)
	local route = files.element (xml, "Route", 'name="' .. files.escapePattern (routeName) .. '"')
	local insert = route and files.element (route, "Processor", 'type="vst3"')
	if not insert then return nil end
	local controllable = tonumber (insert:match ('<Controllable name="Link Ch"[^>]-value="([^"]*)"'))
	local port = tonumber (insert:match ('<Port id="1044816383" value="([^"]*)"'))
	local chunk = insert:match ("<chunk>([^<]*)</chunk>")
	local state = tonumber (chunk and files.base64Decode (chunk):match ('id="linkCh" value="([%d%.]+)"'))
	return controllable, port, state
end

-- The same for an LV2 insert: the value of the property's controllable, if
-- Ardour saved one, and the channel in the plug-in's LV2 state, which Ardour
-- keeps beside the session in plugins/<insert id>/<state-dir>/state.ttl.
function files.savedLv2Channel (xml, routeName, sessionDir)
	local route = files.element (xml, "Route", 'name="' .. files.escapePattern (routeName) .. '"')
	local insert = route and files.element (route, "Processor", 'type="lv2"')
	if not insert then return nil end
	local controllable = insert:match ('<Controllable [^>]-name="[^"]*' .. files.escapePattern (linkChUri) .. '"[^>]*>')
	local value = controllable and tonumber (controllable:match ('%svalue="([^"]*)"'))
	local id = insert:match ("^<[^>]*>"):match ('%sid="(%d+)"')
	local stateDir = insert:match ('<lv2%s[^>]-state%-dir="([^"]*)"')
	if not id or not stateDir then return value, nil end
	local f = io.open (sessionDir .. "/plugins/" .. id .. "/" .. stateDir .. "/state.ttl", "rb")
	if not f then return value, nil end
	local ttl = f:read ("a")
	f:close ()
	local size, text = ttl:match ("<" .. files.escapePattern (lv2Uri) .. ':StateString>%s*"(%d+)%.([^"]*)"')
	local state = size and files.juceBase64Decode (tonumber (size), text)
	return value, tonumber (state and state:match ('id="linkCh" value="([%d%.]+)"'))
end

return files
