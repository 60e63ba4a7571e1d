#pragma once

// One channel of a measurement in memory: lines x points internal samples
// with the axes that give them physical meaning.
//
// Samples are stored in their internal 30-bit form (see SampleRange and
// sample_conversion.h for the raw and physical forms). Besides the three
// axes (0 point, 1 line, 2 signal) every line has a point axis of its own
// whose `points` is the line's valid length: a line reads back only that
// many samples, and only while that length does not exceed the points per
// line. Each line carries a state: 0 not written since the last resize or
// fill, 1 loaded from a file, 3 written through this interface.
//
// Thread safety: one non-recursive mutex guards every field. No signal is
// ever emitted while it is held, because slots call back into the buffer.
// A setter compares and stores in two locked sections, so two racing
// setters may both notify. TrimToLongestLine is the exception to the
// locking: it runs only on the save path, while nobody else uses the buffer.
//
// Buffers are made with std::make_shared and shared between their group and
// the processors that use them; they are not copyable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kvostdlib/util/noncopyable.h"
#include "kvovexalib/dataset/DataAxis.h"
#include "kvovexalib/dataset/SampleBlock.h"
#include "tolvo/sigslot_connection.h"
#include "tolvo/sigslot_unorderedslots.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

class CLineOperator;
class CDataBufferToKVOConfig;
class CSampleArena;

class CDataBuffer : private kvostdlib::util::noncopyable_::noncopyable {
    // Declared first so that it is released last, after the signals it may
    // still refer to.
    std::vector<tolvo::sigslot_connection> connections_;

public:
    template <class Sig>
    using Signal = tolvo::sigslot_unorderedslots::signal<Sig>;

    // In declaration order: the order in which a buffer announces itself.
    Signal<void()> OnDestroy;
    Signal<void(const std::string&)> OnNameChanged;
    Signal<void()> OnAxisNameChanged;
    Signal<void()> OnAxisUnitChanged;
    Signal<void()> OnAxisMinChanged;    // also for a line-axis min
    Signal<void()> OnAxisRangeChanged;  // also for a line-axis range
    Signal<void()> OnResizing;
    Signal<void()> OnResized;
    Signal<void()> OnDataReset;
    Signal<void(CDataBuffer&, std::uint64_t)> OnLineChanged;  // the line is the current line

    // Default axes, empty name, current line 0, then Resize(points, lines, fill).
    CDataBuffer(std::uint64_t saveBits, std::uint64_t points, std::uint64_t lines, int fill);
    // Emits OnDestroy first.
    ~CDataBuffer();

    // Shape. Resize to the current shape does nothing; any other shape
    // discards every sample (fill), zeroes the line states, makes line 0
    // current and resets every line axis to the new points and axis 0's min
    // and range, between OnResizing and OnResized.
    void Resize(std::uint64_t points, std::uint64_t lines, int fill);
    // Every sample takes value, every line state 0; then OnDataReset.
    void Fill(int value);
    // Cuts the points per line down to the longest line axis; keeps line
    // axes, states and current line. Takes no lock while cutting.
    void TrimToLongestLine();
    std::uint64_t GetPoints() const;
    std::uint64_t GetLines() const;

    std::string GetName() const;
    void SetName(const std::string& name);
    std::uint64_t GetSaveBits() const;
    void SetSaveBits(std::uint64_t saveBits);

    // Axis index 0 point, 1 line, 2 signal; above 2 throws std::out_of_range
    // "invalid array<T, N> subscript". Setters notify only on a change (a NaN
    // always counts as one); min and range of axis 0 also go to every line
    // axis.
    std::string GetAxisName(std::size_t index) const;
    std::string GetAxisUnit(std::size_t index) const;
    void SetAxisName(std::size_t index, const std::string& name);
    void SetAxisUnit(std::size_t index, const std::string& unit);
    double GetAxisMin(std::size_t index) const;
    double GetAxisRange(std::size_t index) const;
    void SetAxisMin(std::size_t index, double min);
    void SetAxisRange(std::size_t index, double range);
    // Signal min + signal range, read together.
    double GetSignalMax() const;

    // Line axes; a line not below the number of lines throws
    // std::out_of_range "invalid vector<T> subscript".
    double GetLineAxisMin(std::uint64_t line) const;
    double GetLineAxisRange(std::uint64_t line) const;
    std::uint64_t GetLinePoints(std::uint64_t line) const;
    void SetLineAxisMin(std::uint64_t line, double min);
    void SetLineAxisRange(std::uint64_t line, double range);
    void SetLinePoints(std::uint64_t line, std::uint64_t points);  // never notifies
    std::uint64_t GetMaxLinePoints() const;                        // 0 without lines
    // Points, min and range of every line axis from the buffer; no notification.
    void ResetLineAxes();
    bool HasUniformLineAxes() const;

    // Samples, internal form. SetSample throws std::out_of_range "invalid
    // vector<T> subscript" for a bad line or point, and notifies only when
    // it moves the current line.
    void SetSample(std::uint64_t point, std::uint64_t line, int value);
    // False, and nothing changes, for a bad line or more samples than
    // points; else the line takes s padded with 0 and becomes current, and
    // OnLineChanged follows every time.
    bool SetLine(std::uint64_t line, const std::vector<int>& s);
    // As SetLine, but the current line stays and nothing is emitted.
    bool SetLineQuiet(std::uint64_t line, const std::vector<int>& s);
    // The line's valid samples; false for a bad line or a line axis longer
    // than the points per line.
    bool GetLine(std::uint64_t line, std::vector<int>& out) const;
    // As GetLine, then the operation processes a copy outside the lock; out
    // is as long as the valid samples, or empty when the operation could not
    // process them.
    bool GetProcessedLine(const CLineOperator& op, std::uint64_t line, std::vector<int>& out) const;
    std::uint64_t GetCurrentLine() const;
    int GetLineState(std::uint64_t line) const;

    // Keeps a subscription to this buffer's signals alive exactly as long as
    // the buffer (a group's relay of OnLineChanged).
    void AddConnection(tolvo::sigslot_connection connection);

private:
    // The channel-section reader fills samples, states and the current line
    // of a freshly resized buffer in one go.
    friend class CDataBufferToKVOConfig;

    enum LineState : int { kLineUnwritten = 0, kLineLoaded = 1, kLineWritten = 3 };

    // Resize with fill 0, the samples cut from the arena of the file being
    // read.
    void Resize(std::uint64_t points, std::uint64_t lines, CSampleArena& arena);
    template <class Allocate>
    void ResizeWith(std::uint64_t points, std::uint64_t lines, Allocate allocate);

    bool StoreLine(std::uint64_t line, const std::vector<int>& s, bool makeCurrent);
    // First sample of a line; callers hold the lock and have checked the line.
    int* LineStart(std::uint64_t line) { return samples_.data() + line * points_; }
    const int* LineStart(std::uint64_t line) const { return samples_.data() + line * points_; }

    mutable std::mutex mutex_;
    std::string name_;
    std::uint64_t save_bits_ = 0;
    std::uint64_t points_ = 0;
    std::uint64_t lines_ = 0;
    std::uint64_t current_line_ = 0;
    std::uint64_t pending_current_line_ = 0;  // "CurLine" read, applied once the samples are in
    std::vector<int> line_states_;
    std::array<CDataAxis, 3> axes_;
    std::vector<CDataAxis> line_axes_;
    // Line l is the points_ samples from l * points_ on; the block may be
    // longer (after TrimToLongestLine).
    CSampleBlock samples_;
};

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
