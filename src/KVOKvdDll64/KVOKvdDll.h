#pragma once

// The exported interface of libKVOKvdDll.so: every function a caller may
// bind by name, with its exact prototype.
//
// The library defines these functions and OZU's run-time binding takes its
// function types from here, so that the two can never disagree. All are
// plain C functions: no exception, no C++ type and no memory ownership
// crosses the boundary.
//
// Conventions shared by every function:
// - A kvd file is named by the handle that OpenKvdFile or CreateKvdFile
//   returned (never 0) until CloseKvdFile. Group ids, channel indexes, line
//   and point indexes, counts, sizes and meta-info item handles are 64-bit
//   unsigned as well; 1 is the meta-info tree's root.
// - A failure never escapes as an exception: the function stores a text as
//   the process's last error, sets the last-error flag and returns 0, false,
//   0.0 or nothing. The flag stays set, through later successful calls,
//   until KVOGetLastError fetches the text. Callers that need to tell a
//   failure from a legitimate 0 ask KVOHasLastError after the call.
// - Texts are zero-terminated UTF-8; a text argument must not be null. Texts
//   that end up in the file's header (names, values, units) must be
//   well-formed UTF-8 without a carriage return or a line feed: any other
//   text is refused and nothing changes.
// - Getters of texts copy the text and its terminating zero into the
//   caller's buffer when `bufferSize` exceeds the text's length, and
//   otherwise fail and write nothing (a size of 0 included). A null buffer
//   with a size other than 0 fails with "Null buffer argument".
// - Sample arrays are allocated by the caller: as many entries as the
//   channel has points per line for the setters, as the line's valid points
//   (GetChannelData_PointsPerLine) for the line getters, as GetGroupCount for
//   GetAllGroupIds. A null array fails with "Null array argument" and
//   nothing is read or written, unless the call has no entry to move (a
//   file without groups, a channel of 0 points), when it does what it does
//   with any array.
// - Internal samples are 30 bits wide; raw values are internal samples x 4,
//   physical ("Real") values lie on the channel's signal axis. Line
//   operation keys: 0 raw, 1 mean removed, 2 straight line removed,
//   3 differences, 4 parabola removed, 5 fourth-order polynomial removed.
//   Axis: point, line or signal.
//
// The library locks its handle table and last error only for the moment it
// touches them: different handles may be worked on from different threads,
// but one handle must not be closed while another thread uses it, and the
// last error belongs to whichever call failed last in the process.

#include <cstdint>

#if defined(__GNUC__)
#define KVOKVD_API __attribute__((visibility("default")))
#else
#define KVOKVD_API
#endif

extern "C" {

// ------------------------------------------------------------ whole files

// Reads the file at `path` into a new handle; 0 when it cannot be read.
KVOKVD_API std::uint64_t OpenKvdFile(const char* path);
// A new handle of an empty file that will be saved to `path`; the file
// system is not touched.
KVOKVD_API std::uint64_t CreateKvdFile(const char* path);
// Writes the whole file to its path; the previous file there stays intact
// when the save fails.
KVOKVD_API void SaveKvdFile(std::uint64_t fileHandle);
// Forgets the handle and its unsaved changes; an unknown handle is ignored
// and never sets the last error.
KVOKVD_API void CloseKvdFile(std::uint64_t fileHandle);
// The path the next save writes to; no file on disk is touched.
KVOKVD_API void ChangeKvdFilename(std::uint64_t fileHandle, const char* path);
// The layout version of the file's data-set section (1 when it names none);
// fails for a file that has no header yet.
KVOKVD_API std::uint64_t GetKvdVersion(std::uint64_t fileHandle);

// ------------------------------------------------------------ last error

// The text of the last failure ("" before any); clears the flag. The pointer
// stays valid until the next failure; copy the text.
KVOKVD_API const char* KVOGetLastError();
KVOKVD_API bool KVOHasLastError();

// ------------------------------------------------------------ info groups

KVOKVD_API std::uint64_t GetInfoGroupCount(std::uint64_t fileHandle);
KVOKVD_API std::uint64_t CreateInfoGroup(std::uint64_t fileHandle);
KVOKVD_API std::uint64_t CreateInfoGroupWithName(std::uint64_t fileHandle, const char* name);
KVOKVD_API std::uint64_t GetInfoGroupIndex(std::uint64_t fileHandle, const char* name);
KVOKVD_API void DeleteInfoGroup(std::uint64_t fileHandle, std::uint64_t groupIndex);
KVOKVD_API void DeleteAllInfoGroups(std::uint64_t fileHandle);
KVOKVD_API void GetInfoGroupName(std::uint64_t fileHandle, std::uint64_t groupIndex, char* buffer,
                                 std::uint64_t bufferSize);
KVOKVD_API void SetInfoGroupName(std::uint64_t fileHandle, std::uint64_t groupIndex, const char* name);
KVOKVD_API void SetInfoGroupNewIndex(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t newIndex);

// ------------------------------------------------------------ info items

KVOKVD_API std::uint64_t GetInfoItemCount(std::uint64_t fileHandle, std::uint64_t groupIndex);
KVOKVD_API std::uint64_t CreateInfoItem(std::uint64_t fileHandle, std::uint64_t groupIndex, const char* name,
                                        const char* value);
KVOKVD_API void SetInfoItemValue(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex,
                                 const char* value);
KVOKVD_API void GetInfoItemValue(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex,
                                 char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetInfoItemName(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex,
                                const char* name);
KVOKVD_API void GetInfoItemName(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex,
                                char* buffer, std::uint64_t bufferSize);
KVOKVD_API std::uint64_t GetInfoItemIndex(std::uint64_t fileHandle, std::uint64_t groupIndex, const char* name);
KVOKVD_API void DeleteInfoItem(std::uint64_t fileHandle, std::uint64_t groupIndex, std::uint64_t itemIndex);
KVOKVD_API void DeleteAllInfoItems(std::uint64_t fileHandle, std::uint64_t groupIndex);

// ------------------------------------------------------------ meta-info tree

KVOKVD_API std::uint64_t GetMetaInfoTreeRootHandle(std::uint64_t fileHandle);
KVOKVD_API bool IsMetaInfoItemAGroup(std::uint64_t fileHandle, std::uint64_t itemHandle);
KVOKVD_API std::uint64_t GetMetaInfoItemChildCount(std::uint64_t fileHandle, std::uint64_t itemHandle);
KVOKVD_API void GetMetaInfoItemName(std::uint64_t fileHandle, std::uint64_t itemHandle, char* buffer,
                                    std::uint64_t bufferSize);
KVOKVD_API void SetMetaInfoItemName(std::uint64_t fileHandle, std::uint64_t itemHandle, const char* name);
KVOKVD_API void GetMetaInfoItemValue(std::uint64_t fileHandle, std::uint64_t itemHandle, char* buffer,
                                     std::uint64_t bufferSize);
KVOKVD_API void SetMetaInfoItemValue(std::uint64_t fileHandle, std::uint64_t itemHandle, const char* value);
KVOKVD_API std::uint64_t SelectFirstChildMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle);
KVOKVD_API std::uint64_t SelectNextMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle);
KVOKVD_API std::uint64_t SelectParentMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle);
KVOKVD_API std::uint64_t AddMetaInfoItem(std::uint64_t fileHandle, std::uint64_t parentHandle, const char* name,
                                         const char* value);
KVOKVD_API std::uint64_t AddMetaInfoItemGroup(std::uint64_t fileHandle, std::uint64_t parentHandle, const char* name);
KVOKVD_API void DeleteMetaInfoItem(std::uint64_t fileHandle, std::uint64_t itemHandle);
KVOKVD_API void DeleteAllMetaInfoItems(std::uint64_t fileHandle);

// ------------------------------------------------------------ groups

KVOKVD_API std::uint64_t GetGroupCount(std::uint64_t fileHandle);
// Ascending group ids into ids[0 .. GetGroupCount - 1].
KVOKVD_API void GetAllGroupIds(std::uint64_t fileHandle, std::uint64_t* ids);
// `saveBits` (8, 16 or 32) becomes the sample width of the group's channels.
KVOKVD_API std::uint64_t CreateGroup(std::uint64_t fileHandle, std::int32_t saveBits);
KVOKVD_API std::uint64_t GetGroupId(std::uint64_t fileHandle, const char* name);
KVOKVD_API void DeleteGroup(std::uint64_t fileHandle, std::uint64_t groupId);
KVOKVD_API void DeleteAllGroups(std::uint64_t fileHandle);
// Logical ids are 32-bit signed: cut to the low 32 bits on the way in,
// sign-extended on the way out. An id whose low 32 bits are -1 is refused: a
// file keeps -1 for "no id", so it would not come back.
KVOKVD_API std::uint64_t GetLogicalGroupId(std::uint64_t fileHandle, std::uint64_t groupId);
KVOKVD_API void SetLogicalGroupId(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t logicalId);
KVOKVD_API void GetGroupName(std::uint64_t fileHandle, std::uint64_t groupId, char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetGroupName(std::uint64_t fileHandle, std::uint64_t groupId, const char* name);

// ------------------------------------------------------------ channels

KVOKVD_API void SetChannelCount(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t count);
KVOKVD_API std::uint64_t GetChannelCount(std::uint64_t fileHandle, std::uint64_t groupId);
KVOKVD_API bool HasChannelBuffer(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex);
KVOKVD_API void DeleteChannelBuffer(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex);
KVOKVD_API void SetChannelXYDimension(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                      std::uint64_t points, std::uint64_t lines);
KVOKVD_API void SetChannelData_Points(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                      std::uint64_t points);
KVOKVD_API std::uint64_t GetChannelData_Points(std::uint64_t fileHandle, std::uint64_t groupId,
                                               std::uint64_t channelIndex);
KVOKVD_API std::uint64_t GetChannelData_PointsPerLine(std::uint64_t fileHandle, std::uint64_t groupId,
                                                      std::uint64_t channelIndex, std::uint64_t line);
KVOKVD_API void SetChannelData_Lines(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                     std::uint64_t lines);
KVOKVD_API std::uint64_t GetChannelData_Lines(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex);

// ------------------------------------------------------------ channel axes

KVOKVD_API void SetChannelData_PointAxisName(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex, const char* name);
KVOKVD_API void GetChannelData_PointAxisName(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex, char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetChannelData_PointAxisUnit(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex, const char* unit);
KVOKVD_API void GetChannelData_PointAxisUnit(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex, char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetChannelData_PointAxisMin(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                            double value);
KVOKVD_API double GetChannelData_PointAxisMin(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex);
KVOKVD_API double GetChannelData_PointAxisMinPerLine(std::uint64_t fileHandle, std::uint64_t groupId,
                                                     std::uint64_t channelIndex, std::uint64_t line);
KVOKVD_API void SetChannelData_PointAxisRange(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex, double value);
KVOKVD_API double GetChannelData_PointAxisRange(std::uint64_t fileHandle, std::uint64_t groupId,
                                                std::uint64_t channelIndex);
KVOKVD_API double GetChannelData_PointAxisRangePerLine(std::uint64_t fileHandle, std::uint64_t groupId,
                                                       std::uint64_t channelIndex, std::uint64_t line);
KVOKVD_API void SetChannelData_LineAxisName(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                            const char* name);
KVOKVD_API void GetChannelData_LineAxisName(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                            char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetChannelData_LineAxisUnit(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                            const char* unit);
KVOKVD_API void GetChannelData_LineAxisUnit(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                            char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetChannelData_LineAxisMin(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                           double value);
KVOKVD_API double GetChannelData_LineAxisMin(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex);
KVOKVD_API void SetChannelData_LineAxisRange(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex, double value);
KVOKVD_API double GetChannelData_LineAxisRange(std::uint64_t fileHandle, std::uint64_t groupId,
                                               std::uint64_t channelIndex);
KVOKVD_API void SetChannelData_SignalAxisName(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex, const char* name);
KVOKVD_API void GetChannelData_SignalAxisName(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex, char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetChannelData_SignalAxisUnit(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex, const char* unit);
KVOKVD_API void GetChannelData_SignalAxisUnit(std::uint64_t fileHandle, std::uint64_t groupId,
                                              std::uint64_t channelIndex, char* buffer, std::uint64_t bufferSize);
KVOKVD_API void SetChannelData_SignalAxisMin(std::uint64_t fileHandle, std::uint64_t groupId,
                                             std::uint64_t channelIndex, double value);
KVOKVD_API double GetChannelData_SignalAxisMin(std::uint64_t fileHandle, std::uint64_t groupId,
                                               std::uint64_t channelIndex);
KVOKVD_API void SetChannelData_SignalAxisRange(std::uint64_t fileHandle, std::uint64_t groupId,
                                               std::uint64_t channelIndex, double value);
KVOKVD_API double GetChannelData_SignalAxisRange(std::uint64_t fileHandle, std::uint64_t groupId,
                                                 std::uint64_t channelIndex);

// ------------------------------------------------------------ channel data

KVOKVD_API void SetChannelData_LineRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                       std::uint64_t line, const std::int32_t* values);
KVOKVD_API void SetChannelData_LineReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                        std::uint64_t line, const double* values);
KVOKVD_API void GetChannelData_LineRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                       std::uint64_t line, std::int32_t lineOp, std::int32_t* out);
KVOKVD_API void GetChannelData_LineReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                        std::uint64_t line, std::int32_t lineOp, double* out);
KVOKVD_API void SetChannelData_PixelRaw(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                        std::uint64_t line, std::uint64_t point, std::int32_t value);
KVOKVD_API void SetChannelData_PixelReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                         std::uint64_t line, std::uint64_t point, double value);
KVOKVD_API std::int32_t GetChannelData_PixelRaw(std::uint64_t fileHandle, std::uint64_t groupId,
                                                std::uint64_t channelIndex, std::uint64_t line, std::uint64_t point,
                                                std::int32_t lineOp);
KVOKVD_API double GetChannelData_PixelReal(std::uint64_t fileHandle, std::uint64_t groupId, std::uint64_t channelIndex,
                                           std::uint64_t line, std::uint64_t point, std::int32_t lineOp);

}  // extern "C"
