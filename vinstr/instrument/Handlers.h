// Every handler bound in the command tree: (parameters, query, device,
// detail) -> 0 or an SCPI error number. Each is written over the instrument's
// device; the macro also declares the form the tree holds (scpi::Handler,
// over the executor's device), which hands the call on with the device as the
// instrument it is. The tree is executed only on a CDevice (ExecuteLine).
#pragma once

#include <vector>

#include "SCPI_core/CommandTree.h"
#include "SCPI_core/ScpiDevice.h"
#include "instrument/Device.h"

namespace vinstr::scpi {

// Declares two overloads of one name: the instrument form and an inline form over IScpiDevice that
// the tree binds. The second downcasts with an unchecked static_cast, so every device that
// executes the tree must really be a CDevice. The IScpiDevice& argument picks the wrapper and
// CDevice& picks the instrument form, so the wrapper's call cannot recurse into itself. Each
// handler therefore needs its out-of-line definition with exactly the first signature.
#define VINSTR_HANDLER(name)                                                                                  \
    int name(std::vector<sParamInfo>& params, bool query, CDevice& device, SErrorDetail& detail);             \
    inline int name(std::vector<sParamInfo>& params, bool query, IScpiDevice& device, SErrorDetail& detail) { \
        return name(params, query, static_cast<CDevice&>(device), detail);                                    \
    }

// Common commands, the error queue and the data format.
VINSTR_HANDLER(HandleCls)
VINSTR_HANDLER(HandleErrorCount)
VINSTR_HANDLER(HandleEse)
VINSTR_HANDLER(HandleEsr)
VINSTR_HANDLER(HandleFormat)
VINSTR_HANDLER(HandleIdn)
VINSTR_HANDLER(HandleInstrumentCatalog)
VINSTR_HANDLER(HandleInstrumentSelect)
VINSTR_HANDLER(HandleNextError)
VINSTR_HANDLER(HandleNotImplemented)
VINSTR_HANDLER(HandleOpc)
VINSTR_HANDLER(HandleReset)
VINSTR_HANDLER(HandleOpt)
VINSTR_HANDLER(HandleSre)
VINSTR_HANDLER(HandleStb)
VINSTR_HANDLER(HandleTst)
VINSTR_HANDLER(HandleWai)

// The instrument subsystems.
VINSTR_HANDLER(HandleAbort)
VINSTR_HANDLER(HandleAverageCount)
VINSTR_HANDLER(HandleAverageState)
VINSTR_HANDLER(HandleAmbientTemperature)
VINSTR_HANDLER(HandleAttenuationLimit)
VINSTR_HANDLER(HandleAttenuationMode)
VINSTR_HANDLER(HandleBandwidth)
VINSTR_HANDLER(HandleBandwidthAuto)
VINSTR_HANDLER(HandleCalcData)
VINSTR_HANDLER(HandleCalcFormat)
VINSTR_HANDLER(HandleCalibrate)
VINSTR_HANDLER(HandleCalibrationDelete)
VINSTR_HANDLER(HandleCatalog)
VINSTR_HANDLER(HandleCenterFrequency)
VINSTR_HANDLER(HandleCorrectionState)
VINSTR_HANDLER(HandleDefine)
VINSTR_HANDLER(HandleDelete)
VINSTR_HANDLER(HandleDeleteAll)
VINSTR_HANDLER(HandleDetector)
VINSTR_HANDLER(HandleTraceType)
VINSTR_HANDLER(HandleSweepTime)
VINSTR_HANDLER(HandleDownIfFrequency)
VINSTR_HANDLER(HandleDownLoFrequency)
VINSTR_HANDLER(HandleDownSideband)
VINSTR_HANDLER(HandleDutLoMode)
VINSTR_HANDLER(HandleDutType)
VINSTR_HANDLER(HandleEnrMode)
VINSTR_HANDLER(HandleFrequency)
VINSTR_HANDLER(HandleFrequencyMode)
VINSTR_HANDLER(HandleFrequencyOffset)
VINSTR_HANDLER(HandleHotTemperature)
VINSTR_HANDLER(HandleIfAttenuation)
VINSTR_HANDLER(HandleInitContinuous)
VINSTR_HANDLER(HandleInitiate)
VINSTR_HANDLER(HandleInputCoupling)
VINSTR_HANDLER(HandleInputPower)
VINSTR_HANDLER(HandleListFrequency)
VINSTR_HANDLER(HandleListPoints)
VINSTR_HANDLER(HandleLoadCorrection)
VINSTR_HANDLER(HandleLoadEnr)
VINSTR_HANDLER(HandleLoadLoss)
VINSTR_HANDLER(HandleLoadState)
VINSTR_HANDLER(HandleLossAfterMode)
VINSTR_HANDLER(HandleLossBeforeMode)
VINSTR_HANDLER(HandleMarkerAllOff)
VINSTR_HANDLER(HandleMarkerFunction)
VINSTR_HANDLER(HandleMarkerMaximum)
VINSTR_HANDLER(HandleMarkerNextPeak)
VINSTR_HANDLER(HandleMarkerPeakLeft)
VINSTR_HANDLER(HandleMarkerPeakRight)
VINSTR_HANDLER(HandleMarkerState)
VINSTR_HANDLER(HandleMarkerTarget)
VINSTR_HANDLER(HandleMarkerTracking)
VINSTR_HANDLER(HandleMarkerUserDomain)
VINSTR_HANDLER(HandleMarkerUserStart)
VINSTR_HANDLER(HandleMarkerUserStop)
VINSTR_HANDLER(HandleMarkerX)
VINSTR_HANDLER(HandleMarkerY)
VINSTR_HANDLER(HandlePeakExcursion)
VINSTR_HANDLER(HandleNoiseAverage)
VINSTR_HANDLER(HandleNoiseDelay)
VINSTR_HANDLER(HandleNoiseSourceState)
VINSTR_HANDLER(HandlePowerAdjust)
VINSTR_HANDLER(HandleReferenceLevel)
VINSTR_HANDLER(HandleRfAttenuation)
VINSTR_HANDLER(HandleRfGain)
VINSTR_HANDLER(HandleRoscExtFrequency)
VINSTR_HANDLER(HandleRoscSource)
VINSTR_HANDLER(HandleSelect)
VINSTR_HANDLER(HandleSpan)
VINSTR_HANDLER(HandleSpanBandwidthRatio)
VINSTR_HANDLER(HandleStartFrequency)
VINSTR_HANDLER(HandleStopFrequency)
VINSTR_HANDLER(HandleStoreCorrection)
VINSTR_HANDLER(HandleSweepPoints)
VINSTR_HANDLER(HandleSweepTriggerMode)
VINSTR_HANDLER(HandleSynthesis)
VINSTR_HANDLER(HandleSynthesisAuto)
VINSTR_HANDLER(HandleTriggerDuration)
VINSTR_HANDLER(HandleTriggerInputPolarity)
VINSTR_HANDLER(HandleTriggerInterval)
VINSTR_HANDLER(HandleTriggerOutputPolarity)
VINSTR_HANDLER(HandleTriggerOutputState)
VINSTR_HANDLER(HandleTriggerSource)
VINSTR_HANDLER(HandleUpIfFrequency)
VINSTR_HANDLER(HandleUpLoFrequency)
VINSTR_HANDLER(HandleUpSideband)
VINSTR_HANDLER(HandleVideoBandwidth)
VINSTR_HANDLER(HandleVideoBandwidthAuto)
VINSTR_HANDLER(HandleVideoBandwidthRatio)

#undef VINSTR_HANDLER

}  // namespace vinstr::scpi
