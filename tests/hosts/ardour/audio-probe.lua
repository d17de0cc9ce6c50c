-- SPDX-FileCopyrightText: 2026 Ostrevan
-- SPDX-License-Identifier: AGPL-3.0-or-later

ardour {
	["type"]    = "dsp",
	name        = "Morovin Test Audio Probe",
	category    = "Utility",
	license     = "MIT",
	author      = "Ostrevan",
	description = [[Test probe: passes audio through unchanged and keeps the peak level seen while the transport rolls, for the session script to read.]]
}

-- Shared memory, as floats: [1] the peak while rolling, [2] cycles run.

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

function dsp_init (rate)
	self:shmem ():allocate (2)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local mem = self:shmem ():to_float (0):array ()
	local peak = mem[1]
	local rolling = Session:transport_rolling ()
	for c = 1, #ins do
		if not ins[c]:sameinstance (outs[c]) then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
		if rolling then
			peak = ARDOUR.DSP.compute_peak (outs[c], n_samples, peak)
		end
	end
	mem[1] = peak
	mem[2] = mem[2] + 1
end
