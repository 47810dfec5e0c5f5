// A raw TCP peer on 127.0.0.1 for the instlink tests, and a session opened
// to it through the VISA calls as a client would.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "instlink/visa.h"
#include "platform/tcp.h"

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_listener.Listen("127.0.0.1", 0, &error)) << error;
        ASSERT_EQ(viOpenDefaultRM(&m_rm), VI_SUCCESS);
        ASSERT_EQ(viOpen(m_rm, Resource().c_str(), VI_NULL, 1000, &m_vi), VI_SUCCESS);
        ASSERT_EQ(m_listener.Accept(1000, &m_peer), platform::NetStatus::Ok);
        ASSERT_EQ(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    }
    void TearDown() override {
        if (m_rm) viClose(m_rm);
    }
    std::string Resource(const std::string& suffix = "") const {
        return "TCPIP::127.0.0.1::" + std::to_string(m_listener.Port()) + "::SOCKET" + suffix;
    }
    void PeerSends(const std::string& bytes) {
        std::size_t sent = 0;
        ASSERT_EQ(m_peer.SendAll(bytes.data(), bytes.size(), 1000, &sent), platform::NetStatus::Ok);
    }
    // Everything the peer receives within `timeoutMs` of quiet.
    std::string PeerReceives(std::size_t expected, uint32_t timeoutMs = 1000) {
        std::string all;
        char buffer[4096];
        while (all.size() < expected) {
            std::size_t got = 0;
            if (m_peer.RecvSome(buffer, sizeof buffer, timeoutMs, &got) != platform::NetStatus::Ok) break;
            all.append(buffer, got);
        }
        return all;
    }
    // viRead into a string; returns the status.
    ViStatus Read(ViSession vi, std::size_t count, std::string* out) {
        std::string buffer(count, '\0');
        ViUInt32 got = 0xDEAD;
        const ViStatus status = viRead(vi, reinterpret_cast<ViBuf>(buffer.data()), static_cast<ViUInt32>(count), &got);
        buffer.resize(got == 0xDEAD ? 0 : got);
        *out = buffer;
        return status;
    }

    platform::TcpListener m_listener;
    platform::TcpConnection m_peer;
    ViSession m_rm = 0;
    ViSession m_vi = 0;
};
