// Opening the receiver: the resource rewrite, the link, and the start-up
// sequence that brings receiver and settings into step.
#include <cmath>
#include <cstring>

#include "instrument/Device.h"
#include "protocol/codes.h"

namespace vinstr {

using namespace protocol;

ViStatus CDevice::Open(const char* resource, uint32_t openTimeoutMs) {
    std::string name = resource ? resource : "";
    int32_t personality;
    std::size_t at = name.find("::NFM");
    if (at != std::string::npos) {
        personality = kNoiseFigureMeter;
    } else if ((at = name.find("::SAM")) != std::string::npos) {
        personality = kSpectrumAnalyser;
    } else {
        return VI_ERROR_INV_RSRC_NAME;
    }
    name.erase(at, 5);
    // The spectrum analyser reaches the receiver through the relay library.
    if (personality == kSpectrumAnalyser) name.insert(at, "::FFTSRV");

    Close();
    // The relay ends a run it processes on a clear: a stopped run is given
    // up at once rather than waited for.
    m_link.SetClearEndsRun(personality == kSpectrumAnalyser);
    // A worker asked to stop (an open handshake that timed out, a close)
    // ends the reset at once, so the link closes before the worker's stop
    // gives up on it.
    const ViStatus status = m_link.Open(name, openTimeoutMs, &StopEvent());
    if (status != VI_SUCCESS) return status;
    StartupSequence(personality);
    return VI_SUCCESS;
}

void CDevice::Close() {
    // The run thread uses the link: it ends before the link goes.
    StopRun();
    m_link.Close();
}

namespace {

// "VA7", or its Cyrillic spelling in Windows-1251 (C2 C0 37), anywhere.
bool IsVa7Family(const std::string& type) {
    return type.find("VA7") != std::string::npos || type.find("\xC2\xC0\x37") != std::string::npos;
}

}  // namespace

void CDevice::StartupSequence(int32_t personality) {
    m_settings = SSettings::Defaults(personality);
    m_markers = SMarkers{};
    m_ascii = false;
    m_bytesPerValue = 4;
    {
        std::lock_guard<platform::CriticalSection> lock(m_safe.Lock());
        m_opcPending = false;
        m_runStarted = false;
    }
    ResetTables();

    const std::string type = m_link.ReadDeviceFile("\\fram\\type.txt");
    const std::string serial = m_link.ReadDeviceFile("\\fram\\serial.txt");
    m_identification = "Velmar," + type + "," + serial;
    m_settings.va7Family = IsVa7Family(type);

    {
        CDevParameter reference(P_EXT_REF_GEN, 2, 4, 0, DK_SET);
        reference.SetValues(0, 10000000);
        m_link.Send(reference);
    }
    m_link.SetMode(personality == kNoiseFigureMeter ? protocol::kModeNoiseFigure : protocol::kModeSpectrum);
    if (m_settings.va7Family) {
        SendPreamplifier(personality == kNoiseFigureMeter);
        CDevParameter prefilters(P_PREFILTERS_CALIBRATION, 1, 2, 0, DK_SET);
        prefilters.SetValue(0, 1);
        m_link.Send(prefilters);
    }
    if (personality == kSpectrumAnalyser) {
        SendReferenceLevel();
        SendResolutionBandwidth(10000000);
        SendVideoBandwidth(10000000);
        SendDetector(1);
    }

    // The receiver's range: each probe answers with the nearest frequency it
    // can tune. A failed probe leaves the fixed limit.
    m_rangeMinHz = kMinFrequencyHz;
    m_rangeMaxHz = kMaxFrequencyHz;
    CDevParameter probe(P_RRS_FREQUENCY, 1, 6, 0, DK_SET);
    probe.SetValue(0, 0);
    if (m_link.Send(probe) == VI_SUCCESS && probe.Status() >= 0) m_rangeMinHz = probe.GetValue(0);
    probe = CDevParameter(P_RRS_FREQUENCY, 1, 6, 0, DK_SET);
    probe.SetValue(0, 100000000000.0);
    if (m_link.Send(probe) == VI_SUCCESS && probe.Status() >= 0) m_rangeMaxHz = probe.GetValue(0);

    CDevParameter fractional(P_RRS_FREQUENCY, 1, 8, 2, DK_SET);
    fractional.SetValue(0, m_rangeMinHz);
    m_link.Send(fractional);
    m_fractionalFrequency = fractional.Status() != DK_PARAMETER_INCORRECT;

    CDevParameter four(P_RRS_FREQUENCY, 4, 6, 0, DK_SET);
    four.SetValues(m_rangeMinHz, 2, 0, m_rangeMinHz);
    m_link.Send(four);
    m_fourValueFrequency = four.Status() == 0;

    // The list layout: header count 0, values list type 0, n, the entries.
    CDevParameter list(P_RRS_FREQUENCY_LIST2, 3, 6, 0, DK_SET);
    list.SetValues(0, 1, 10000000);
    protocol::Header h = list.GetHeader();
    h.count = 0;
    list.SetHeader(h);
    m_link.Send(list);
    m_settings.listSupported = list.Status() != DK_UNKNOWN_PARAMETER;

    m_settings.startHz = m_rangeMinHz;
    m_settings.stopHz = m_rangeMaxHz;
    m_settings.points = 501;
    m_settings.UpdateStep();
    SendSweep();
    CreateRunThread();
}

}  // namespace vinstr
