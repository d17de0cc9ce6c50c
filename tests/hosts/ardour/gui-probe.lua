-- SPDX-FileCopyrightText: 2026 Ostrevan
-- SPDX-License-Identifier: AGPL-3.0-or-later

-- Run in Ardour's Lua window (Window > Scripting) on the open session:
-- writes "M1 CHANNEL NAME TYPE" for each track, CHANNEL being "Link Ch" as
-- Ardour holds it now (for an LV2 its property control: 0 until set), NAME
-- and TYPE the insert's. run-ardour-gui-test.sh puts `out` (the file to
-- write) and `lv2` in front of it; the file appears whole or not at all.

local lines = {}
for i = 1, 6 do
	local route = Session:route_by_name ("M" .. i)
	local processor = route:isnil () and nil or route:nth_plugin (0)
	if processor and not processor:isnil () then
		local insert = processor:to_insert ()
		local channel = "-"
		if lv2 then
			local automatable = insert:to_automatable ()
			for parameter in automatable:all_automatable_params ():iter () do
				local control = automatable:automation_control (parameter, false)
				if not control:isnil () and control:name ():find ("urn:ostrevan:morovin-midi:linkCh", 1, true) then
					channel = tostring (math.floor (control:get_value () + 0.5))
				end
			end
		else
			channel = tostring (math.floor (ARDOUR.LuaAPI.get_processor_param (processor, 0, false) * 31 + 0.5) + 1)
		end
		local name = processor:display_name ():gsub (" ", "_")
		lines[#lines + 1] = string.format ("M%d %s %s %s", i, channel, name,
			insert:type () == ARDOUR.PluginType.LV2 and "lv2" or "vst3")
	else
		lines[#lines + 1] = string.format ("M%d - none none", i)
	end
end
local f = assert (io.open (out .. ".part", "w"))
f:write (table.concat (lines, "\n") .. "\n")
f:close ()
assert (os.rename (out .. ".part", out))
