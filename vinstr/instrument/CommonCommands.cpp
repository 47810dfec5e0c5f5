// The common commands, the error queue queries, the instrument catalogue,
// the data format and the handler of every node that is not implemented.
#include <cmath>
#include <cstdio>
#include <optional>

#include "SCPI_core/Errors.h"
#include "SCPI_core/Render.h"
#include "instrument/Device.h"
#include "instrument/HandlerSupport.h"
#include "instrument/Handlers.h"

namespace vinstr::scpi {

int HandleNotImplemented(std::vector<sParamInfo>&, bool, CDevice&, SErrorDetail&) {
    return kUndefinedHeader;
}

int HandleIdn(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail& detail) {
    if (!query) return kUndefinedHeader;
    int64_t result = 0;
    const std::string identification = device.GetIdentification(&result);
    if (ResultToDetail(&result, &detail)) return static_cast<int>(result);
    WriteText(device, identification);
    return 0;
}

int HandleStb(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    const uint8_t status = device.TakeStatusByte();
    char bits[8];
    for (int i = 0; i < 8; ++i) bits[i] = (status >> i) & 1 ? '1' : '0';  // bit 0 first
    return device.Write(bits, 8) == 8 ? 0 : kUnknownSoftwareError;
}

int HandleEsr(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    WriteText(device, std::to_string(device.TakeEventStatus()));
    return 0;
}

int HandleOpc(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) {
        device.RequestOperationComplete();
        return 0;
    }
    device.WaitOperationComplete();
    WriteText(device, "+1");
    return 0;
}

int HandleWai(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (query) return kUndefinedHeader;
    // The commands after it run once the sweep in progress has its data.
    device.WaitOperationComplete();
    return 0;
}

namespace {

// *ESE and *SRE: a register of 8 bits, 0 to 255 (a fraction rounds).
int EnableRegister(std::vector<sParamInfo>& params, bool query, CDevice& device, bool service) {
    if (query) {
        WriteText(device, std::to_string(service ? device.ServiceEnable() : device.EventEnable()));
        return 0;
    }
    static constexpr SLimits kRegister{.minimum = 0, .maximum = 255, .byDefault = 0};
    double value;
    if (int e = ReadSetNumber(params, &kRegister, &value)) return e;
    const auto bits = static_cast<uint8_t>(std::lround(value));
    device.SetEnableRegisters(service ? std::nullopt : std::optional<uint8_t>(bits),
                              service ? std::optional<uint8_t>(bits) : std::nullopt);
    return 0;
}

}  // namespace

int HandleEse(std::vector<sParamInfo>& params, bool query, CDevice& device, SErrorDetail&) {
    return EnableRegister(params, query, device, false);
}

int HandleSre(std::vector<sParamInfo>& params, bool query, CDevice& device, SErrorDetail&) {
    return EnableRegister(params, query, device, true);
}

int HandleTst(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    const bool passed = device.SelfTest();
    // The answer says it; the queue says what failed.
    if (!passed) device.ReportError(kHardwareError, ErrorMessage(kHardwareError));
    WriteText(device, passed ? "0" : "1");
    return 0;
}

int HandleOpt(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    WriteText(device, device.Options());
    return 0;
}

int HandleCls(std::vector<sParamInfo>&, bool, CDevice& device, SErrorDetail&) {
    device.ClearErrors();
    return 0;
}

int HandleReset(std::vector<sParamInfo>&, bool, CDevice& device, SErrorDetail& detail) {
    int64_t result = device.ResetReceiver();
    if (ResultToDetail(&result, &detail)) return static_cast<int>(result);
    return 0;
}

int HandleNextError(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    SErrorInfo entry;
    if (!device.PopError(&entry)) {
        WriteText(device, "+0,\"No error\"");
        return 0;
    }
    // What the instrument adds to the standard message follows it after a ';'.
    const std::string message = ErrorMessage(entry.code) ? ErrorMessage(entry.code) : "";
    const bool more = !entry.text.empty() && entry.text != message;
    WriteText(device, std::to_string(entry.code) + ",\"" + message + (more ? ";" + entry.text : "") + "\"");
    return 0;
}

int HandleErrorCount(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    WriteReal(device, static_cast<double>(static_cast<uint32_t>(device.ErrorCount())));
    return 0;
}

int HandleInstrumentCatalog(std::vector<sParamInfo>&, bool query, CDevice& device, SErrorDetail&) {
    if (!query) return kUndefinedHeader;
    WriteText(device, "nfigure,sa");
    return 0;
}

int HandleInstrumentSelect(std::vector<sParamInfo>& params, bool query, CDevice& device, SErrorDetail&) {
    // A session's personality is fixed by the resource it was opened with.
    const int32_t own = device.Settings().personality;
    if (query) {
        WriteText(device, own == kNoiseFigureMeter ? "NFIG" : "SA");
        return 0;
    }
    double position;
    if (int e = ReadSetValue(params, &position)) return e;
    return KeywordCode(device.m_currentNode, static_cast<std::size_t>(position)) == own ? 0 : kSettingsConflict;
}

int HandleFormat(std::vector<sParamInfo>& params, bool query, CDevice& device, SErrorDetail&) {
    if (query) {
        WriteText(device, std::string(device.m_ascii ? "asc" : "real") + ", " + FormatReal(device.m_bytesPerValue * 8));
        return 0;
    }
    if (params.empty() || params[0].kind != kKeyword) return kMissingParameter;
    if (params[0].value == 0) {  // ASCii
        device.m_ascii = true;
        if (params.size() > 1) return kSettingsConflict;
        device.m_bytesPerValue = 4;
        return 0;
    }
    device.m_ascii = false;  // REAL takes effect even when the width is refused
    if (params.size() < 2) return kMissingParameter;
    if (params[1].kind != kNumber) return kIllegalParameterValue;
    // The bit count divided by 8 must be 4 or 8: 32 to 39 or 64 to 71 (the
    // range is checked on the number itself, which may lie far beyond int).
    const double bits = params[1].value;
    if (!(bits >= 32 && bits < 40) && !(bits >= 64 && bits < 72)) return kIllegalParameterValue;
    device.m_bytesPerValue = bits < 40 ? 4 : 8;
    return 0;
}

}  // namespace vinstr::scpi
