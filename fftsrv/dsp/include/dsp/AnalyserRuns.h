// The run engines of the host analysers, on the session's processing thread:
//
//   Run_DemodulationFft  host mode 26, after the band engine returned
//                        VI_SUCCESS: the demodulation of the acquired record
//                        and its modulation spectrum
//   Run_PhaseNoise       host mode 30: the carrier tuned, one or two records
//                        acquired each after its P_LO1_MODE setting, the
//                        densities computed and written as the run answer
//
// Both return VI_SUCCESS, VI_ERROR_ABORT when the stop flag was set, or the
// VISA error of a request or read. A receiver failure stays in the session
// status and ends the run with VI_SUCCESS; processing that cannot be done
// (no plan, memory exhausted) sets SE_CANT_EXTRACT_MEMORY, so that no answer
// built after it looks like fresh data.
#pragma once

#include "dsp/Acquisition.h"
#include "dsp/AnalogDemodulation.h"
#include "dsp/PhaseNoiseAnalysis.h"

namespace dsp {

ViStatus Run_DemodulationFft(IAcquisition& session, CAnalogDemodulation& demod);

// Writes two 8-byte records per offset, in grid order: the phase-noise
// value, then the amplitude-noise value, each a little-endian double.
ViStatus Run_PhaseNoise(IAcquisition& session, CPhaseNoiseAnalysis& analysis);

}  // namespace dsp
