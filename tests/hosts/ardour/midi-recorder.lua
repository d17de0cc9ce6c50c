-- SPDX-FileCopyrightText: 2026 Ostrevan
-- SPDX-License-Identifier: AGPL-3.0-or-later

ardour {
	["type"]    = "dsp",
	name        = "Morovin Test MIDI Recorder",
	category    = "Utility",
	license     = "MIT",
	author      = "Ostrevan",
	description = [[Test probe: passes everything through unchanged and records each MIDI event it sees into its shared memory, for the session script to read.]]
}

-- Shared memory, as 32-bit integers: [1] events recorded, [2] events dropped
-- for want of room, then three per event: transport sample of the event,
-- its size in bytes, and its first three bytes (first byte lowest).
local capacity = 1024

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (2 + 3 * capacity)
	self:shmem ():clear ()
end

function dsp_configure (ins, outs)
	n_out = outs
end

function dsp_runmap (bufs, in_map, out_map, n_samples, offset)
	local ib = in_map:get (ARDOUR.DataType ("midi"), 0)
	if ib ~= ARDOUR.ChanMapping.Invalid then
		local mem = self:shmem ():to_int (0):array ()
		-- Routes run while the session's position stands still, so the
		-- recorders before and after a plug-in read the same cycle start.
		local start = Session:transport_sample ()
		for _, e in pairs (bufs:get_midi (ib):table ()) do
			local t = e:time ()
			if t >= offset and t < offset + n_samples then
				local n = mem[1]
				if n < capacity then
					local size = e:size ()
					local bytes = e:buffer ():get_table (size)
					local packed = 0
					for i = 1, math.min (size, 3) do
						packed = packed | (bytes[i] << (8 * (i - 1)))
					end
					mem[3 + 3 * n] = start + t
					mem[4 + 3 * n] = size
					mem[5 + 3 * n] = packed
					mem[1] = n + 1
				else
					mem[2] = mem[2] + 1
				end
			end
		end
	end
	ARDOUR.DSP.process_map (bufs, n_out, in_map, out_map, n_samples, offset)
end
