#pragma once

// The processor set of a kvd header, and the linking of its processors to
// the data set's channels.
//
// Processor-set section "ProcessorSet" (only read when present):
//   ProcessorCount      number of entries
//   Processor<i>        name of entry i's section, which holds
//     GUID              the class identifier, exactly as the factory knows it
//     InstanceNo        the instance number
// An entry whose section is missing, or that lacks either key, is skipped.
// Every processor made is then configured from its own section
// (CProcessorBase::ReadFromFile). The set is only read: a saved file has
// none, and nothing here connects a processor to its inputs.
//
// Failures end the read and leave the processors made so far: an unknown
// identifier (lower case included) fails with std::out_of_range
// "invalid map<K, T> key", a ProcessorCount beyond the read limits
// (FileReadLimits.h) with CKVOFileBadContentException, and a processor
// section fails as ReadFromFile does.

#include "kvostdlib/util/KVOConfig.h"
#include "kvovexalib/dataset/DataSet.h"
#include "kvovexalib/dataset/FileReadLimits.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

// Replaces the processors with those of the header. `limits` may be null:
// no limit.
void ReadProcessorSet(CDataSet::ProcessorSet& processors, kvostdlib::util::CKVOConfig& config,
                      const CFileReadLimits* limits = nullptr);

// Links every input and then every output of every processor to the data
// set's channel of its group id and channel index; a channel the data set
// does not have leaves the link without a buffer.
void LinkProcessorSet(CDataSet& dataSet);

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
