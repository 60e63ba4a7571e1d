/*
 * Keeps a channel's samples in one contiguous block, line after line, together with the axes and
 * states that describe them, and tells listeners when they change. Both public ways of resizing go
 * through ResizeWith, which swaps in a new block, new states and new line axes together. Property
 * setters go through CompareThenStore and line writes through StoreLine; the signal follows once
 * the lock is released, so a slot may call back into the buffer. Readers copy values out under the
 * same mutex, and GetProcessedLine runs its operation on such a copy.
 */
#include "kvovexalib/dataset/DataBuffer.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "kvovexalib/dataset/LineOperator.h"
#include "kvovexalib/dataset/SampleArena.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using Lock = std::lock_guard<std::mutex>;

// A setter's test and its store are two locked sections: the test may throw
// for a bad index before anything changes, and the store never throws.
// Returns whether the store ran.
template <class Unchanged, class Store>
bool CompareThenStore(std::mutex& mutex, Unchanged unchanged, Store store) {
    {
        Lock lock(mutex);
        // A throw from the test leaves through the guard, which unlocks the mutex, so a bad index
        // leaves the buffer usable.
        if (unchanged()) return false;
    }
    Lock lock(mutex);
    store();
    return true;
}

// Ordered and equal; a NaN on either side is always a change.
bool SameDouble(double a, double b) {
    return a == b;
}

// Because a NaN never equals itself, an axis with a NaN min or range does not even match itself
// here.
bool SameAxis(const CDataAxis& a, const CDataAxis& b) {
    return a.name == b.name && a.unit == b.unit && a.points == b.points && SameDouble(a.min, b.min) &&
           SameDouble(a.range, b.range);
}

constexpr std::size_t kPointAxis = 0;

// Zero samples for lines x points, from the arena when there is one, then
// set to fill. Shapes that a vector per line could not have held fail as
// they always did.
CSampleBlock AllocateSamples(std::uint64_t points, std::uint64_t lines, int fill, CSampleArena* arena) {
    static constexpr char kTooLarge[] = "cannot create std::vector larger than max_size()";
    // The order of the tests decides the outcome: too many lines throws even with zero points,
    // while any number of points is accepted when there are no lines, since no line would have to
    // hold them.
    if (lines > std::vector<std::vector<int>>().max_size()) throw std::length_error(kTooLarge);
    if (lines == 0 || points == 0) return CSampleBlock();
    if (points > std::vector<int>().max_size()) throw std::length_error(kTooLarge);
    // Dividing avoids the wrap-around that multiplying first could hide; points is not zero here,
    // so the division is valid. With points 4, lines may be at most a quarter of the largest
    // size_t, and the product below then fits.
    if (lines > std::numeric_limits<std::size_t>::max() / points) throw std::bad_alloc();
    const auto count = static_cast<std::size_t>(points * lines);
    CSampleBlock samples = arena != nullptr ? arena->Take(count) : CSampleBlock(count);
    // The block already holds zeros, so only another fill value needs a pass over it.
    if (fill != 0) std::fill_n(samples.data(), samples.size(), fill);
    return samples;
}

}  // namespace

CDataBuffer::CDataBuffer(std::uint64_t saveBits, std::uint64_t points, std::uint64_t lines, int fill)
    : save_bits_(saveBits) {
    Resize(points, lines, fill);
}

CDataBuffer::~CDataBuffer() {
    // Members are destroyed after this body, so slots still find the samples, axes and mutex
    // intact.
    OnDestroy.emit();
}

// Does the work of both Resize overloads; allocate supplies the block and is called without the
// lock, and only when the shape differs.
template <class Allocate>
void CDataBuffer::ResizeWith(std::uint64_t points, std::uint64_t lines, Allocate allocate) {
    {
        Lock lock(mutex_);
        // The same shape keeps the samples: nothing to discard, nothing to announce.
        if (points == points_ && lines == lines_) return;
    }
    OnResizing.emit();
    // Everything is allocated before anything changes: a shape that does not
    // fit in memory leaves the buffer as it was.
    CSampleBlock samples = allocate();
    {
        Lock lock(mutex_);
        std::vector<int> line_states(lines, kLineUnwritten);
        // One axis serves as the pattern for all lines: each starts with its full length valid and
        // with axis 0's min and range, while its name and unit stay empty.
        CDataAxis line_axis;
        line_axis.points = points;
        line_axis.min = axes_[kPointAxis].min;
        line_axis.range = axes_[kPointAxis].range;
        std::vector<CDataAxis> line_axes(lines, line_axis);
        // The shape, block, states and line axes change within one locked section, because
        // LineStart and the bounds checks combine them; a reader must never see a new shape with
        // an old block.
        points_ = points;
        lines_ = lines;
        samples_ = std::move(samples);
        line_states_ = std::move(line_states);
        line_axes_ = std::move(line_axes);
        current_line_ = 0;
    }
    OnResized.emit();
}

void CDataBuffer::Resize(std::uint64_t points, std::uint64_t lines, int fill) {
    ResizeWith(points, lines, [&] { return AllocateSamples(points, lines, fill, nullptr); });
}

void CDataBuffer::Resize(std::uint64_t points, std::uint64_t lines, CSampleArena& arena) {
    ResizeWith(points, lines, [&] { return AllocateSamples(points, lines, 0, &arena); });
}

void CDataBuffer::Fill(int value) {
    {
        Lock lock(mutex_);
        std::fill(line_states_.begin(), line_states_.end(), kLineUnwritten);
        // Uses the block's own size instead of lines x points, so a tail left behind by
        // TrimToLongestLine is filled too. Line axes and the current line stay as they are.
        std::fill_n(samples_.data(), samples_.size(), value);
    }
    OnDataReset.emit();
}

void CDataBuffer::TrimToLongestLine() {
    const std::uint64_t longest = GetMaxLinePoints();
    // A line axis at or above the points per line leaves nothing to cut, and then no signal is
    // emitted either.
    if (longest >= GetPoints()) return;
    OnResizing.emit();
    // Each line moves to its place in the narrower layout; a line never
    // moves backwards, so front to back overwrites only what has moved.
    int* const block = samples_.data();
    for (std::uint64_t l = 1; l < lines_; ++l)
        std::copy_n(block + l * points_, static_cast<std::size_t>(longest), block + l * longest);
    // Must follow the loop, which still needs the old points_ to find each line's source. The
    // block itself is not shrunk.
    points_ = longest;
    OnResized.emit();
}

std::uint64_t CDataBuffer::GetPoints() const {
    Lock lock(mutex_);
    return points_;
}

std::uint64_t CDataBuffer::GetLines() const {
    Lock lock(mutex_);
    return lines_;
}

std::string CDataBuffer::GetName() const {
    Lock lock(mutex_);
    return name_;
}

void CDataBuffer::SetName(const std::string& name) {
    if (CompareThenStore(
            mutex_, [&] { return name_ == name; }, [&] { name_ = name; }))
        OnNameChanged.emit(name);
}

std::uint64_t CDataBuffer::GetSaveBits() const {
    Lock lock(mutex_);
    return save_bits_;
}

void CDataBuffer::SetSaveBits(std::uint64_t saveBits) {
    Lock lock(mutex_);
    save_bits_ = saveBits;
}

std::string CDataBuffer::GetAxisName(std::size_t index) const {
    Lock lock(mutex_);
    return tolvo::crt::array_at(axes_, index).name;
}

std::string CDataBuffer::GetAxisUnit(std::size_t index) const {
    Lock lock(mutex_);
    return tolvo::crt::array_at(axes_, index).unit;
}

// The checked access in the test has already rejected a bad index, so the store can index
// directly; the same holds for the other axis setters.
void CDataBuffer::SetAxisName(std::size_t index, const std::string& name) {
    if (CompareThenStore(
            mutex_, [&] { return tolvo::crt::array_at(axes_, index).name == name; }, [&] { axes_[index].name = name; }))
        OnAxisNameChanged.emit();
}

void CDataBuffer::SetAxisUnit(std::size_t index, const std::string& unit) {
    if (CompareThenStore(
            mutex_, [&] { return tolvo::crt::array_at(axes_, index).unit == unit; }, [&] { axes_[index].unit = unit; }))
        OnAxisUnitChanged.emit();
}

double CDataBuffer::GetAxisMin(std::size_t index) const {
    Lock lock(mutex_);
    return tolvo::crt::array_at(axes_, index).min;
}

double CDataBuffer::GetAxisRange(std::size_t index) const {
    Lock lock(mutex_);
    return tolvo::crt::array_at(axes_, index).range;
}

void CDataBuffer::SetAxisMin(std::size_t index, double min) {
    const bool changed = CompareThenStore(
        mutex_, [&] { return SameDouble(tolvo::crt::array_at(axes_, index).min, min); },
        [&] {
            axes_[index].min = min;
            if (index == kPointAxis) {
                for (auto& line_axis : line_axes_) line_axis.min = min;
            }
        });
    if (changed) OnAxisMinChanged.emit();
}

void CDataBuffer::SetAxisRange(std::size_t index, double range) {
    const bool changed = CompareThenStore(
        mutex_, [&] { return SameDouble(tolvo::crt::array_at(axes_, index).range, range); },
        [&] {
            axes_[index].range = range;
            if (index == kPointAxis) {
                for (auto& line_axis : line_axes_) line_axis.range = range;
            }
        });
    if (changed) OnAxisRangeChanged.emit();
}

// One lock covers both reads, so the sum cannot mix a min from before a concurrent change with a
// range from after it.
double CDataBuffer::GetSignalMax() const {
    Lock lock(mutex_);
    return axes_[2].min + axes_[2].range;
}

double CDataBuffer::GetLineAxisMin(std::uint64_t line) const {
    Lock lock(mutex_);
    return tolvo::crt::vector_at(line_axes_, line).min;
}

double CDataBuffer::GetLineAxisRange(std::uint64_t line) const {
    Lock lock(mutex_);
    return tolvo::crt::vector_at(line_axes_, line).range;
}

std::uint64_t CDataBuffer::GetLinePoints(std::uint64_t line) const {
    Lock lock(mutex_);
    return tolvo::crt::vector_at(line_axes_, line).points;
}

void CDataBuffer::SetLineAxisMin(std::uint64_t line, double min) {
    if (CompareThenStore(
            mutex_, [&] { return SameDouble(tolvo::crt::vector_at(line_axes_, line).min, min); },
            [&] { line_axes_[line].min = min; }))
        OnAxisMinChanged.emit();
}

void CDataBuffer::SetLineAxisRange(std::uint64_t line, double range) {
    if (CompareThenStore(
            mutex_, [&] { return SameDouble(tolvo::crt::vector_at(line_axes_, line).range, range); },
            [&] { line_axes_[line].range = range; }))
        OnAxisRangeChanged.emit();
}

// The length is not limited to the points per line. With 100 points, a length of 120 is stored,
// and GetLine then returns false for that line.
void CDataBuffer::SetLinePoints(std::uint64_t line, std::uint64_t points) {
    CompareThenStore(
        mutex_, [&] { return tolvo::crt::vector_at(line_axes_, line).points == points; },
        [&] { line_axes_[line].points = points; });
}

std::uint64_t CDataBuffer::GetMaxLinePoints() const {
    Lock lock(mutex_);
    std::uint64_t longest = 0;
    for (const auto& line_axis : line_axes_) longest = std::max(longest, line_axis.points);
    return longest;
}

void CDataBuffer::ResetLineAxes() {
    Lock lock(mutex_);
    // Discards lengths, mins and ranges set for single lines; names and units of the line axes are
    // left alone.
    for (auto& line_axis : line_axes_) {
        line_axis.points = points_;
        line_axis.min = axes_[kPointAxis].min;
        line_axis.range = axes_[kPointAxis].range;
    }
}

bool CDataBuffer::HasUniformLineAxes() const {
    Lock lock(mutex_);
    // Without lines the result is true, and front() is not evaluated because the predicate never
    // runs.
    return std::all_of(line_axes_.begin(), line_axes_.end(),
                       [&](const CDataAxis& line_axis) { return SameAxis(line_axis, line_axes_.front()); });
}

void CDataBuffer::SetSample(std::uint64_t point, std::uint64_t line, int value) {
    std::uint64_t previous = 0;
    {
        Lock lock(mutex_);
        // Checked under the same lock as the write, since a resize could otherwise change the
        // shape in between.
        if (line >= lines_ || point >= points_) throw std::out_of_range(tolvo::crt::vector_subscript_text);
        LineStart(line)[point] = value;
        line_states_[line] = kLineWritten;
        // Taking the old line in the same step as setting the new one lets the test below, made
        // after unlocking, see whether this call moved it. The line's valid length is not
        // extended, so a sample beyond it is stored but not returned by GetLine.
        previous = std::exchange(current_line_, line);
    }
    if (previous != line) OnLineChanged.emit(*this, line);
}

// Shared by SetLine and SetLineQuiet; it emits nothing itself, because it holds the lock until it
// returns.
bool CDataBuffer::StoreLine(std::uint64_t line, const std::vector<int>& s, bool makeCurrent) {
    Lock lock(mutex_);
    if (line >= lines_ || s.size() > points_) return false;
    int* const target = LineStart(line);
    std::copy(s.begin(), s.end(), target);
    // Clears what the line held before beyond the new samples: with 5 points, storing 7, 8 gives
    // 7, 8, 0, 0, 0. The line axis keeps its length, so GetLine may return some of these zeros or
    // fewer samples than were stored.
    std::fill(target + s.size(), target + points_, 0);
    line_states_[line] = kLineWritten;
    if (makeCurrent) current_line_ = line;
    return true;
}

bool CDataBuffer::SetLine(std::uint64_t line, const std::vector<int>& s) {
    if (!StoreLine(line, s, true)) return false;
    OnLineChanged.emit(*this, line);
    return true;
}

bool CDataBuffer::SetLineQuiet(std::uint64_t line, const std::vector<int>& s) {
    return StoreLine(line, s, false);
}

bool CDataBuffer::GetLine(std::uint64_t line, std::vector<int>& out) const {
    Lock lock(mutex_);
    // The line is tested first, because line_axes_ has just one entry per line. A length above
    // points_ would read into the next line or past the block.
    if (line >= lines_ || line_axes_[line].points > points_) return false;
    const int* const source = LineStart(line);
    // Reached only on success, so a failed call leaves the caller's vector unchanged.
    out.assign(source, source + line_axes_[line].points);
    return true;
}

bool CDataBuffer::GetProcessedLine(const CLineOperator& op, std::uint64_t line, std::vector<int>& out) const {
    std::vector<int> copy;
    if (!GetLine(line, copy)) return false;
    // The operation may be slow on long lines; it runs on the copy, unlocked.
    op.Apply(out, copy.data(), copy.data() + copy.size());
    return true;
}

std::uint64_t CDataBuffer::GetCurrentLine() const {
    Lock lock(mutex_);
    return current_line_;
}

int CDataBuffer::GetLineState(std::uint64_t line) const {
    Lock lock(mutex_);
    return tolvo::crt::vector_at(line_states_, line);
}

void CDataBuffer::AddConnection(tolvo::sigslot_connection connection) {
    Lock lock(mutex_);
    connections_.push_back(std::move(connection));
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
