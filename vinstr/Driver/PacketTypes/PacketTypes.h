// The server's object family: packets that own their exact wire bytes, and
// the vectors and matrices that hold run results, tables and traces. Every
// class reaches CObj through a virtual base. Copies are polymorphic (Clone)
// and owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "protocol/packet.h"

namespace vinstr {

// A broken invariant of this family ("pkt", "index < elements.size()", ...):
// the named check stops the operation and is reported here, never undefined
// behaviour. The count lets tests see that a check fired.
void ReportInvariant(const char* check);
unsigned long InvariantViolations();

class CObj {
public:
    virtual const char* GetClassName() const { return "CObj"; }
    virtual ~CObj() = default;
};

class CReplicableObject : public virtual CObj {
public:
    static constexpr int32_t kValid = 0x39ABCDEF;
    CReplicableObject() = default;
    CReplicableObject(const CReplicableObject&) : m_validity(kValid) {}
    CReplicableObject& operator=(const CReplicableObject&) { return *this; }
    ~CReplicableObject() override { m_validity = 0; }
    const char* GetClassName() const override { return "CReplicableObject"; }
    virtual std::unique_ptr<CReplicableObject> Clone() const = 0;
    bool IsValid() const { return m_validity == kValid; }

private:
    int32_t m_validity = kValid;
};

class CBasePacket : public CReplicableObject {
public:
    const char* GetClassName() const override { return "CBasePacket"; }
    // Clone() as a packet; null (check "pkt") when the clone is not one.
    virtual std::unique_ptr<CBasePacket> ClonePacket() const;
};

// An owned byte buffer.
class CDataBlock : public CBasePacket {
public:
    explicit CDataBlock(std::size_t size = 0) : m_data(size) {}
    const char* GetClassName() const override { return "CDataBlock"; }
    std::unique_ptr<CReplicableObject> Clone() const override { return std::make_unique<CDataBlock>(*this); }
    uint8_t* Data() { return m_data.data(); }
    const uint8_t* Data() const { return m_data.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_data.size()); }
    std::span<const uint8_t> Bytes() const { return m_data; }
    // Replaces the buffer by one of `size` bytes when the size differs.
    void Resize(std::size_t size);

protected:
    std::vector<uint8_t> m_data;
};

// One packet of the receiver protocol: bytes 0-15 the header, the body after
// them, with the reply time-out of the transaction.
class CDevCommand : public CDataBlock {
public:
    // A header-only request (DK_RESET, DK_RUN): signature, command, status
    // 0x8000, the rest 0.
    explicit CDevCommand(uint16_t command = protocol::DK_TEST);
    const char* GetClassName() const override { return "CDevCommand"; }
    std::unique_ptr<CReplicableObject> Clone() const override { return std::make_unique<CDevCommand>(*this); }

    protocol::Header GetHeader() const;
    void SetHeader(const protocol::Header& header);
    uint16_t Command() const { return GetHeader().command; }
    int16_t Status() const { return GetHeader().status; }
    void SetStatus(int16_t status);
    std::span<const uint8_t> Body() const;

    // The effective status: the header `status`, or for a DK_RUN response
    // with status 0 and at least 2 body bytes, the body result.
    int16_t GetResult() const;

    // Encodes x as value i of the parameter body with the packet's own format.
    // False (nothing written) when value i lies outside the body.
    bool SetValue(std::size_t index, double x);
    bool SetValues(double x0, double x1) { return SetValue(0, x0) && SetValue(1, x1); }
    bool SetValues(double x0, double x1, double x2) { return SetValues(x0, x1) && SetValue(2, x2); }
    bool SetValues(double x0, double x1, double x2, double x3) { return SetValues(x0, x1, x2) && SetValue(3, x3); }
    bool SetValues(double x0, double x1, double x2, double x3, double x4) {
        return SetValues(x0, x1, x2, x3) && SetValue(4, x4);
    }
    // Value i as the response holds it (0 when it does not).
    double GetValue(std::size_t index, bool signedInteger = false) const;

    // Reply time-out of the transaction [ms]; -1 means the default.
    int32_t m_timeoutMs = -1;
};

// A parameter packet: identifier, `count` values of `size` bytes in
// `encoding`, body padded to even.
class CDevParameter : public CDevCommand {
public:
    CDevParameter(uint16_t parameter, std::size_t count, std::size_t size, uint8_t encoding, uint16_t command);
    const char* GetClassName() const override { return "CDevParameter"; }
    std::unique_ptr<CReplicableObject> Clone() const override { return std::make_unique<CDevParameter>(*this); }
};

class CDoubleVector : public CBasePacket {
public:
    explicit CDoubleVector(std::size_t size = 0) : m_values(size, 0.0) {}
    const char* GetClassName() const override { return "CDoubleVector"; }
    std::unique_ptr<CReplicableObject> Clone() const override { return std::make_unique<CDoubleVector>(*this); }
    virtual uint32_t GetSize() const { return static_cast<uint32_t>(m_values.size()); }
    virtual double* GetData() { return m_values.data(); }
    const double* GetData() const { return m_values.data(); }

protected:
    std::vector<double> m_values;
};

// `GetSize()` values standing for elements offset .. offset+size-1 of a
// vector of fullSize elements (check "Offset+VecSize<=FullSize").
class CDoubleVectorPart : public CDoubleVector {
public:
    // fullSize 0 means the part's own size. A part that would not fit is
    // reported and made whole (offset 0, fullSize = size).
    CDoubleVectorPart(std::size_t size, uint32_t fullSize, uint32_t offset);
    const char* GetClassName() const override { return "CDoubleVectorPart"; }
    std::unique_ptr<CReplicableObject> Clone() const override { return std::make_unique<CDoubleVectorPart>(*this); }
    virtual uint32_t GetFullSize() const { return m_fullSize; }
    virtual uint32_t GetOffset() const { return m_offset; }
    // Both refuse (false, reported) a value that breaks the invariant.
    virtual bool SetFullSize(uint32_t fullSize);
    virtual bool SetOffset(uint32_t offset);

private:
    uint32_t m_fullSize;
    uint32_t m_offset;
};

// An ordered list of owned packets, destroyed from the last to the first.
class CStructure : public CBasePacket {
public:
    CStructure() = default;
    CStructure(const CStructure&) = delete;
    CStructure& operator=(const CStructure&) = delete;
    ~CStructure() override;
    const char* GetClassName() const override { return "CStructure"; }
    // Null (check "element != NULL") when an element cannot be cloned.
    std::unique_ptr<CReplicableObject> Clone() const override;
    void Add(std::unique_ptr<CBasePacket> element);
    std::size_t ElementCount() const { return m_elements.size(); }
    const CBasePacket* Element(std::size_t index) const;

protected:
    void RemoveFirst();
    std::vector<std::unique_ptr<CBasePacket>> m_elements;
};

template <typename T>
class ICustomMatrix {
public:
    virtual ~ICustomMatrix() = default;
    virtual int SetSize(std::size_t columns, std::size_t rows) = 0;
    virtual std::size_t GetRowCount() const = 0;
    virtual std::size_t GetColumnCount() const = 0;
    virtual T GetValue(std::size_t column, std::size_t row) const = 0;
    virtual int SetValue(std::size_t column, std::size_t row, T value) = 0;
};

// Columns of equal length, column 0 first (for tables: frequency in Hz).
class CDoubleMatrix : public CStructure, public ICustomMatrix<double> {
public:
    const char* GetClassName() const override { return "CDoubleMatrix"; }
    std::unique_ptr<CReplicableObject> Clone() const override;
    // Only columns go in, through AddColumn.
    void Add(std::unique_ptr<CBasePacket>) = delete;

    // 0, or -1 (nothing changes) for a missing column ("column != NULL") or
    // one whose size differs from the rows of a non-empty matrix.
    int AddColumn(std::unique_ptr<CDoubleVector> column);
    // Keeps a matrix that already has `columns` x `rows`; otherwise replaces
    // every column by zero columns of `rows`.
    int SetSize(std::size_t columns, std::size_t rows) override;
    std::size_t GetRowCount() const override;
    std::size_t GetColumnCount() const override { return m_elements.size(); }
    // Out-of-range indices are reported ("index < elements.size()", and the
    // row likewise) and read 0 / write nothing (-1).
    double GetValue(std::size_t column, std::size_t row) const override;
    int SetValue(std::size_t column, std::size_t row, double value) override;
    // The doubles of one column, or null for a bad index.
    const CDoubleVector* Column(std::size_t index) const;
    CDoubleVector* Column(std::size_t index);
};

}  // namespace vinstr
