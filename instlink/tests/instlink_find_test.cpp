// The resources file through the VISA calls: viFindRsrc/viFindNext list it
// with VISA's patterns, and an alias stands for its resource in viOpen and
// viParseRsrcEx.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "peer.h"

namespace {

// Points INSTLINK_RESOURCES at a file of its own for the test's life.
class ResourcesFile {
public:
    explicit ResourcesFile(const std::string& text) {
        m_path = std::filesystem::temp_directory_path() /
                 ("instlink_resources_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::ofstream(m_path) << text;
        // The earlier value is copied rather than kept as a pointer, because the setenv below may
        // overwrite the storage getenv returned.
        if (const char* old = std::getenv("INSTLINK_RESOURCES")) m_old = old;
        // The third argument 1 replaces any value the variable already has.
        setenv("INSTLINK_RESOURCES", m_path.c_str(), 1);
    }
    // Puts the variable back as it was before construction (set again if it had a value, removed
    // if it had none), then deletes the file.
    ~ResourcesFile() {
        if (m_old)
            setenv("INSTLINK_RESOURCES", m_old->c_str(), 1);
        else
            unsetenv("INSTLINK_RESOURCES");
        std::filesystem::remove(m_path);
    }

private:
    std::filesystem::path m_path;
    // Empty when INSTLINK_RESOURCES was unset, which makes the destructor unset it instead of
    // setting it to an empty value.
    std::optional<std::string> m_old;
};

class FindTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        // The file is written after PeerTest::SetUp because its first entry uses Resource(). Find
        // results come back in the order of these lines, and meter's TCPIP is expanded to TCPIP0.
        m_file.emplace(
            "# the bench\n"
            "spectrum = " +
            Resource() +
            "\n"
            "meter = TCPIP::10.0.0.5::8888::SOCKET::NFM\n"
            "GPIB0::12::INSTR\n"
            "tcpip::192.168.0.9::INSTR\n"
            "TCPIP0::192.168.0.9::inst0::INSTR\n"  // the same resource again: listed once
            "broken = TCPIP::h::0::SOCKET\n");     // not a resource name: left out
    }
    void TearDown() override {
        // The file is dropped first, so INSTLINK_RESOURCES is restored before the base fixture
        // tears down.
        m_file.reset();
        PeerTest::TearDown();
    }
    // Everything viFindRsrc and viFindNext hand out for `pattern`.
    ViStatus FindAll(const char* pattern, std::vector<std::string>* names) {
        // Names start empty, so a failed find returns with none. The first name comes from
        // viFindRsrc itself, and count includes it.
        names->clear();
        ViFindList list = 0;
        ViUInt32 count = 0;
        char desc[VI_FIND_BUFLEN] = "";
        const ViStatus status = viFindRsrc(m_rm, pattern, &list, &count, desc);
        if (status != VI_SUCCESS) return status;
        names->push_back(desc);
        // A count of 2 gives one viFindNext here, because the first name came with viFindRsrc.
        for (ViUInt32 i = 1; i < count; ++i) {
            EXPECT_EQ(viFindNext(list, desc), VI_SUCCESS);
            names->push_back(desc);
        }
        // After count names the list is exhausted, and once the list is closed its handle is no
        // longer an object.
        EXPECT_EQ(viFindNext(list, desc), VI_ERROR_RSRC_NFOUND);
        EXPECT_EQ(viClose(list), VI_SUCCESS);
        EXPECT_EQ(viFindNext(list, desc), VI_ERROR_INV_OBJECT);
        return status;
    }
    // Optional so that the file exists only between SetUp and TearDown.
    std::optional<ResourcesFile> m_file;
};

TEST_F(FindTest, ListsTheFileByPattern) {
    // The spectrum entry in its expanded spelling, with board 0 after TCPIP, as find and parse
    // hand it back.
    const std::string socket = "TCPIP0::127.0.0.1::" + std::to_string(m_listener.Port()) + "::SOCKET";
    // Each row gives a pattern, the status FindAll returns and the names in file order. A pattern
    // that matches nothing gives NFOUND, and a malformed one gives INV_EXPR; both come with no
    // names.
    const struct {
        const char* pattern;
        ViStatus expected;
        std::vector<std::string> names;
    } rows[] = {
        {"?*",
         VI_SUCCESS,
         {socket, "TCPIP0::10.0.0.5::8888::SOCKET::NFM", "GPIB0::12::INSTR", "TCPIP0::192.168.0.9::inst0::INSTR"}},
        {"?*::INSTR", VI_SUCCESS, {"GPIB0::12::INSTR", "TCPIP0::192.168.0.9::inst0::INSTR"}},
        {"TCPIP?*SOCKET", VI_SUCCESS, {socket}},
        {"?*::NFM", VI_SUCCESS, {"TCPIP0::10.0.0.5::8888::SOCKET::NFM"}},
        {"ASRL?*", VI_ERROR_RSRC_NFOUND, {}},
        {"[", VI_ERROR_INV_EXPR, {}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> names;
        // The pattern is streamed into each failure message so the rows can be told apart.
        EXPECT_EQ(FindAll(row.pattern, &names), row.expected) << row.pattern;
        EXPECT_EQ(names, row.names) << row.pattern;
    }
    // Without a list only the first name and the count come back.
    ViUInt32 count = 0;
    char desc[VI_FIND_BUFLEN] = "";
    // A null list pointer is accepted. Two INSTR entries match, and desc gets the first in file
    // order.
    EXPECT_EQ(viFindRsrc(m_rm, "?*::INSTR", nullptr, &count, desc), VI_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_STREQ(desc, "GPIB0::12::INSTR");
}

TEST_F(FindTest, AnAliasOpensAndParsesAsItsResource) {
    const std::string socket = "TCPIP0::127.0.0.1::" + std::to_string(m_listener.Port()) + "::SOCKET";
    // board starts at 7 and alias at "x", so the checks show the calls overwrite them, down to the
    // empty alias for GPIB0::12::INSTR.
    ViUInt16 type = 0, board = 7;
    char rsrcClass[VI_FIND_BUFLEN] = "", expanded[VI_FIND_BUFLEN] = "", alias[VI_FIND_BUFLEN] = "x";
    ASSERT_EQ(viParseRsrcEx(m_rm, "spectrum", &type, &board, rsrcClass, expanded, alias), VI_SUCCESS);
    EXPECT_EQ(type, VI_INTF_TCPIP);
    EXPECT_EQ(board, 0);
    EXPECT_STREQ(rsrcClass, "SOCKET");
    EXPECT_EQ(expanded, socket);
    EXPECT_STREQ(alias, "spectrum");
    // The resource, spelt another way, reports its alias as well; aliases
    // are found in any case.
    ASSERT_EQ(viParseRsrcEx(m_rm, Resource().c_str(), &type, &board, rsrcClass, expanded, alias), VI_SUCCESS);
    EXPECT_STREQ(alias, "spectrum");
    // The alias is written as meter in the file, looked up as METER, and reported in the file's
    // spelling.
    ASSERT_EQ(viParseRsrcEx(m_rm, "METER", &type, &board, rsrcClass, expanded, alias), VI_SUCCESS);
    EXPECT_STREQ(expanded, "TCPIP0::10.0.0.5::8888::SOCKET::NFM");
    EXPECT_STREQ(alias, "meter");
    ASSERT_EQ(viParseRsrcEx(m_rm, "GPIB0::12::INSTR", &type, &board, rsrcClass, expanded, alias), VI_SUCCESS);
    EXPECT_STREQ(alias, "");
    // Neither an unlisted word nor an alias whose target is malformed parses.
    EXPECT_EQ(viParseRsrc(m_rm, "nobody", &type, &board), VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(viParseRsrc(m_rm, "broken", &type, &board), VI_ERROR_INV_RSRC_NAME);

    ViSession vi = 0;
    // Opening by alias dials the listener, so a new connection must be accepted there.
    ASSERT_EQ(viOpen(m_rm, "spectrum", VI_NULL, 1000, &vi), VI_SUCCESS);
    platform::TcpConnection second;
    ASSERT_EQ(m_listener.Accept(1000, &second), platform::NetStatus::Ok);
    char name[VI_FIND_BUFLEN] = "";
    ASSERT_EQ(viGetAttribute(vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    // The session reports its expanded resource name, not the alias.
    EXPECT_EQ(name, socket);
    ViUInt32 n = 0;
    ASSERT_EQ(viWrite(vi, reinterpret_cast<ViConstBuf>("via alias\n"), 10, &n), VI_SUCCESS);
    std::string got(10, '\0');
    std::size_t received = 0;
    ASSERT_EQ(second.RecvSome(got.data(), got.size(), 1000, &received), platform::NetStatus::Ok);
    // RecvSome may return fewer than the 10 bytes written, so only the received prefix is
    // compared.
    EXPECT_EQ(got.substr(0, received), std::string("via alias\n").substr(0, received));
    // The alias of a well-formed name nobody serves is not found, as the name is.
    ASSERT_EQ(viParseRsrc(m_rm, "TCPIP0::192.168.0.9::inst0::INSTR", &type, &board), VI_SUCCESS);
    EXPECT_EQ(viOpen(m_rm, "nobody", VI_NULL, 100, &vi), VI_ERROR_INV_RSRC_NAME);
}

TEST(FindWithoutAFile, FindsNothing) {
    const char* old = std::getenv("INSTLINK_RESOURCES");
    // Copied because the setenv below may overwrite the storage getenv returned.
    const std::string saved = old ? old : "";
    setenv("INSTLINK_RESOURCES", "/nonexistent/instlink/resources", 1);
    ViSession rm = 0;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    // Non-zero starting values show that a failed find resets the list, the count and the
    // description.
    ViFindList list = 0xABCD;
    ViUInt32 count = 7;
    char desc[VI_FIND_BUFLEN] = "stale";
    EXPECT_EQ(viFindRsrc(rm, "?*", &list, &count, desc), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(list, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(desc, "");
    viClose(rm);
    // This test is not a fixture, so the variable is restored by hand.
    if (old)
        setenv("INSTLINK_RESOURCES", saved.c_str(), 1);
    else
        unsetenv("INSTLINK_RESOURCES");
}

}  // namespace
