// Routing of suffixed resources to extension libraries, and an extension
// reaching instlink again through its function table.
#include "peer.h"
#include "platform/dynlib.h"

namespace {

class RoutingTest : public PeerTest {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(instlinkRegisterExtension("::RELAY", "libinstlink_echo_ext.so"), VI_SUCCESS);
        ASSERT_EQ(instlinkRegisterExtension("::NOLIB", "libno-such-extension.so"), VI_SUCCESS);
    }
    // The test extension's count of its own open sessions.
    static int ExtensionSessions() {
        platform::SharedLibrary library;
        if (!library.Attach("libinstlink_echo_ext.so")) return -1;
        auto count = reinterpret_cast<int (*)()>(library.Symbol("relayOpenSessions"));
        return count ? count() : -1;
    }
};

TEST_F(RoutingTest, SuffixedSessionGoesThroughTheExtensionToTheSocket) {
    ViSession relay = 0;
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_NULL, 1000, &relay), VI_SUCCESS);
    platform::TcpConnection second;
    ASSERT_EQ(m_listener.Accept(1000, &second), platform::NetStatus::Ok);
    EXPECT_EQ(ExtensionSessions(), 1);

    ASSERT_EQ(viPrintf(relay, "*IDN?\n"), VI_SUCCESS);
    char buffer[16];
    std::size_t got = 0;
    ASSERT_EQ(second.RecvSome(buffer, sizeof buffer, 1000, &got), platform::NetStatus::Ok);
    EXPECT_EQ(std::string(buffer, got), "*IDN?\n");

    std::size_t sent = 0;
    ASSERT_EQ(second.SendAll("Velmar,X,1\n", 11, 1000, &sent), platform::NetStatus::Ok);
    // Attributes reach the extension, which passes them to its own socket session.
    ASSERT_EQ(viSetAttribute(relay, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    std::string answer;
    EXPECT_EQ(Read(relay, 64, &answer), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(answer, "Velmar,X,1\n");

    EXPECT_EQ(viClose(relay), VI_SUCCESS);
    EXPECT_EQ(ExtensionSessions(), 0);
    EXPECT_EQ(second.RecvSome(buffer, sizeof buffer, 1000, &got), platform::NetStatus::Closed);
    EXPECT_EQ(viClose(relay), VI_ERROR_INV_OBJECT);
}

TEST_F(RoutingTest, ClosingTheResourceManagerClosesExtensionSessions) {
    ViSession relay = 0;
    ASSERT_EQ(viOpen(m_rm, Resource("::RELAY").c_str(), VI_NULL, 1000, &relay), VI_SUCCESS);
    EXPECT_EQ(ExtensionSessions(), 1);
    ASSERT_EQ(viClose(m_rm), VI_SUCCESS);
    m_rm = 0;
    EXPECT_EQ(ExtensionSessions(), 0);
}

TEST_F(RoutingTest, FailuresOfTheExtensionComeBackAsStatuses) {
    ViSession vi = 0;
    EXPECT_EQ(viOpen(m_rm, Resource("::NOLIB").c_str(), VI_NULL, 1000, &vi), VI_ERROR_LIBRARY_NFOUND);
    // The extension's own open fails: nobody listens on port 1.
    EXPECT_EQ(viOpen(m_rm, "TCPIP::127.0.0.1::1::SOCKET::RELAY", VI_NULL, 500, &vi), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(ExtensionSessions(), 0);
    // A registration may not point outside instlink's folder.
    EXPECT_EQ(instlinkRegisterExtension("::EVIL", "../libevil.so"), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(instlinkRegisterExtension(nullptr, "x"), VI_ERROR_USER_BUF);
}

}  // namespace
