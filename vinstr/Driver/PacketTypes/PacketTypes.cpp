/*
 * Implements the packet and container family: failed checks go through ReportInvariant, which
 * bumps a process-wide atomic counter and prints the check name, after which the caller falls back
 * to null, -1, 0.0 or a repaired value instead of throwing. CDevCommand keeps header and body in
 * the single m_data buffer it inherits from CDataBlock and reads or writes header fields in place
 * through the protocol codec, so no separate header members need keeping in step. CStructure and
 * CDoubleMatrix own their elements through unique_ptr, and their Clone builds a fresh owned tree,
 * giving null as soon as one piece cannot be copied.
 */
#include "Driver/PacketTypes/PacketTypes.h"

#include <atomic>
#include <cstdio>

namespace vinstr {
namespace {

// Atomic so increments from several threads are not lost; it is only read back through
// InvariantViolations, so tests compare a before and after value.
std::atomic<unsigned long> g_invariantViolations{0};

}  // namespace

// Counts first, then prints; it never stops the program, so each caller must still return its own
// fallback.
void ReportInvariant(const char* check) {
    ++g_invariantViolations;
    std::fprintf(stderr, "vinstr: invariant violated: %s\n", check);
}

unsigned long InvariantViolations() {
    return g_invariantViolations.load();
}

// Clone returns the base type, so the copy is checked with dynamic_cast; a clone that is not a
// packet is reported and freed when copy goes out of scope.
std::unique_ptr<CBasePacket> CBasePacket::ClonePacket() const {
    std::unique_ptr<CReplicableObject> copy = Clone();
    auto* packet = dynamic_cast<CBasePacket*>(copy.get());
    if (!packet) {
        ReportInvariant("pkt");
        return nullptr;
    }
    // Ownership moves only after the cast succeeded; packet may be an adjusted address because
    // CObj is a virtual base, and deleting through it works because the destructor chain is
    // virtual.
    copy.release();
    return std::unique_ptr<CBasePacket>(packet);
}

// assign rewrites every byte to zero, so a resize also erases the header: a 16-byte buffer resized
// to 20 becomes 20 zeros, which is why the run test calls SetHeader after Resize. An equal size
// leaves the bytes untouched.
void CDataBlock::Resize(std::size_t size) {
    if (size != m_data.size()) m_data.assign(size, 0);
}

// The base first allocates kHeaderBytes zero bytes for EncodeHeader to write into; only command
// differs from a default Header.
CDevCommand::CDevCommand(uint16_t command) : CDataBlock(protocol::kHeaderBytes) {
    protocol::Header h;
    h.command = command;
    protocol::EncodeHeader(h, m_data);
}

protocol::Header CDevCommand::GetHeader() const {
    // The fields whatever the signature: a response with a bad one is the
    // transaction's business, not the packet's.
    return protocol::PeekHeader(m_data);
}

// resize, unlike Resize, keeps the existing bytes and only grows a short buffer to header length;
// the body, and any mismatch between bodylen and the real length, are left alone.
void CDevCommand::SetHeader(const protocol::Header& header) {
    if (m_data.size() < protocol::kHeaderBytes) m_data.resize(protocol::kHeaderBytes);
    protocol::EncodeHeader(header, m_data);
}

// Little-endian in bytes 4 and 5 via the unsigned bit pattern: -32766 is 0x8002, stored as 0x02
// then 0x80. A buffer shorter than the header is left as it is.
void CDevCommand::SetStatus(int16_t status) {
    if (m_data.size() < protocol::kHeaderBytes) return;
    m_data[4] = static_cast<uint8_t>(static_cast<uint16_t>(status) & 0xFF);
    m_data[5] = static_cast<uint8_t>(static_cast<uint16_t>(status) >> 8);
}

// Everything after the header whatever bodylen says; a header-only or shorter buffer yields an
// empty span rather than an out-of-range subspan.
std::span<const uint8_t> CDevCommand::Body() const {
    if (m_data.size() <= protocol::kHeaderBytes) return {};
    return std::span<const uint8_t>(m_data).subspan(protocol::kHeaderBytes);
}

// The header is decoded once and used both for the test and as the fallback; the body test looks
// at bodylen, while Body() hands over whatever bytes follow the header.
int16_t CDevCommand::GetResult() const {
    const protocol::Header h = GetHeader();
    if (h.status == 0 && h.command == protocol::DK_RUN && h.bodylen >= 2)
        return protocol::EffectiveRunStatus(h, Body());
    return h.status;
}

// Value size and encoding come from the packet's own header, and 2 bytes sit between header and
// value 0: in the 22-byte test packet with 4-byte values, index 0 lands at 16 + 2 + 0 × 4 = 18 and
// index 1 at 22, the buffer end, so StoreValue refuses it.
bool CDevCommand::SetValue(std::size_t index, double x) {
    const protocol::Header h = GetHeader();
    const std::size_t size = h.ValueSize();
    const std::size_t offset = protocol::kHeaderBytes + 2 + index * size;
    return protocol::StoreValue(m_data, offset, size, h.Encoding(), x);
}

double CDevCommand::GetValue(std::size_t index, bool signedInteger) const {
    return protocol::ParameterValue(GetHeader(), Body(), index, signedInteger);
}

// The base constructor's header-only buffer is thrown away: EncodeParameterPacket builds the whole
// buffer, header included, from an empty value list padded to even; values are filled in later
// through SetValue.
CDevParameter::CDevParameter(uint16_t parameter, std::size_t count, std::size_t size, uint8_t encoding,
                             uint16_t command)
    : CDevCommand(command) {
    m_data = protocol::EncodeParameterPacket(command, parameter, count, size, encoding, {}, protocol::Padding::Even);
    m_timeoutMs = -1;
}

// The sum is formed in 64 bits so a large offset cannot wrap past the check. Size 3, fullSize 4,
// offset 2 gives 2 + 3 = 5 > 4, so the part becomes offset 0, fullSize 3.
CDoubleVectorPart::CDoubleVectorPart(std::size_t size, uint32_t fullSize, uint32_t offset)
    : CDoubleVector(size), m_fullSize(fullSize ? fullSize : static_cast<uint32_t>(size)), m_offset(offset) {
    if (static_cast<uint64_t>(m_offset) + size > m_fullSize) {
        ReportInvariant("Offset+VecSize<=FullSize");
        m_offset = 0;
        m_fullSize = static_cast<uint32_t>(size);
    }
}

// Checked against the current offset and size: part (3, 10, 7) refuses 9 because 7 + 3 = 10 > 9,
// and accepts 10.
bool CDoubleVectorPart::SetFullSize(uint32_t fullSize) {
    if (static_cast<uint64_t>(m_offset) + GetSize() > fullSize) {
        ReportInvariant("Offset+VecSize<=FullSize");
        return false;
    }
    m_fullSize = fullSize;
    return true;
}

// With size 3 and fullSize 10, offset 8 gives 11 > 10 and is refused; 7 is the largest offset
// accepted.
bool CDoubleVectorPart::SetOffset(uint32_t offset) {
    if (static_cast<uint64_t>(offset) + GetSize() > m_fullSize) {
        ReportInvariant("Offset+VecSize<=FullSize");
        return false;
    }
    m_offset = offset;
    return true;
}

// Popping from the back fixes the destruction order at last to first, which the vector's own
// destructor does not promise.
CStructure::~CStructure() {
    while (!m_elements.empty()) m_elements.pop_back();
}

// All or nothing: the first null or uncloneable element abandons the partial copy, which copy
// frees on return; element order is kept.
std::unique_ptr<CReplicableObject> CStructure::Clone() const {
    auto copy = std::make_unique<CStructure>();
    for (const auto& element : m_elements) {
        std::unique_ptr<CBasePacket> clone = element ? element->ClonePacket() : nullptr;
        if (!clone) {
            ReportInvariant("element != NULL");
            return nullptr;
        }
        copy->m_elements.push_back(std::move(clone));
    }
    return copy;
}

// A null element is reported and nothing is added, so m_elements never holds null through this
// path.
void CStructure::Add(std::unique_ptr<CBasePacket> element) {
    if (!element) {
        ReportInvariant("element != NULL");
        return;
    }
    m_elements.push_back(std::move(element));
}

const CBasePacket* CStructure::Element(std::size_t index) const {
    if (index >= m_elements.size()) {
        ReportInvariant("index < elements.size()");
        return nullptr;
    }
    return m_elements[index].get();
}

// Erasing the front shifts the remaining elements down one place; an empty list is left alone.
void CStructure::RemoveFirst() {
    if (!m_elements.empty()) m_elements.erase(m_elements.begin());
}

// Each column goes through its virtual Clone, so a CDoubleVectorPart column stays a part; a clone
// that is not a CDoubleVector, or that AddColumn refuses, discards the partial matrix.
std::unique_ptr<CReplicableObject> CDoubleMatrix::Clone() const {
    auto copy = std::make_unique<CDoubleMatrix>();
    for (std::size_t i = 0; i < m_elements.size(); ++i) {
        std::unique_ptr<CReplicableObject> clone = Column(i) ? Column(i)->Clone() : nullptr;
        auto* vector = dynamic_cast<CDoubleVector*>(clone.get());
        if (!vector) {
            ReportInvariant("vec != NULL");
            return nullptr;
        }
        clone.release();
        if (copy->AddColumn(std::unique_ptr<CDoubleVector>(vector)) != 0) {
            ReportInvariant("copy!=NULL");
            return nullptr;
        }
    }
    return copy;
}

// The first column into an empty matrix fixes the row count; later ones must equal column 0's
// size. A size mismatch returns -1 without a report, unlike a null column.
int CDoubleMatrix::AddColumn(std::unique_ptr<CDoubleVector> column) {
    if (!column) {
        ReportInvariant("column != NULL");
        return -1;
    }
    if (!m_elements.empty() && column->GetSize() != GetRowCount()) return -1;
    m_elements.push_back(std::move(column));
    return 0;
}

// GetRowCount reads only column 0, so the loop checks the others before the data is kept. Any
// other shape drops every column and adds fresh zero columns: a 2x3 matrix given SetSize(2, 4)
// loses its values. Returns 0 on both paths.
int CDoubleMatrix::SetSize(std::size_t columns, std::size_t rows) {
    if (GetColumnCount() == columns && GetRowCount() == rows) {
        bool uniform = true;
        for (std::size_t i = 0; i < columns; ++i) uniform = uniform && Column(i)->GetSize() == rows;
        if (uniform) return 0;
    }
    while (!m_elements.empty()) RemoveFirst();
    for (std::size_t i = 0; i < columns; ++i) m_elements.push_back(std::make_unique<CDoubleVector>(rows));
    return 0;
}

std::size_t CDoubleMatrix::GetRowCount() const {
    return m_elements.empty() ? 0 : Column(0)->GetSize();
}

const CDoubleVector* CDoubleMatrix::Column(std::size_t index) const {
    if (index >= m_elements.size()) return nullptr;
    // Only CDoubleVector columns ever enter a matrix (AddColumn, SetSize).
    return static_cast<const CDoubleVector*>(m_elements[index].get());
}

// Same static_cast as the const overload and the same rule behind it; Add is deleted on the matrix
// so columns arrive only through AddColumn and SetSize.
CDoubleVector* CDoubleMatrix::Column(std::size_t index) {
    if (index >= m_elements.size()) return nullptr;
    return static_cast<CDoubleVector*>(m_elements[index].get());
}

// Column and row failures are reported under separate check names; both read 0.0, which cannot be
// told from a stored zero.
double CDoubleMatrix::GetValue(std::size_t column, std::size_t row) const {
    const CDoubleVector* c = Column(column);
    if (!c) {
        ReportInvariant("index < elements.size()");
        return 0.0;
    }
    if (row >= c->GetSize()) {
        ReportInvariant("row < rows");
        return 0.0;
    }
    return c->GetData()[row];
}

// Same checks as GetValue; -1 means nothing was written.
int CDoubleMatrix::SetValue(std::size_t column, std::size_t row, double value) {
    CDoubleVector* c = Column(column);
    if (!c) {
        ReportInvariant("index < elements.size()");
        return -1;
    }
    if (row >= c->GetSize()) {
        ReportInvariant("row < rows");
        return -1;
    }
    c->GetData()[row] = value;
    return 0;
}

}  // namespace vinstr
