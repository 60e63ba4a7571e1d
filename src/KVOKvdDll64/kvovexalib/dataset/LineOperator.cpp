#include "kvovexalib/dataset/LineOperator.h"

#include <functional>
#include <map>
#include <mutex>

#include "kvovexalib/dataset/LineOpAvg.h"
#include "kvovexalib/dataset/LineOpDiff.h"
#include "kvovexalib/dataset/LineOpParable.h"
#include "kvovexalib/dataset/LineOpPlain.h"
#include "kvovexalib/dataset/LineOpPolyFit4.h"
#include "kvovexalib/dataset/LineOpRAW.h"
#include "tolvo/crt_texts.h"

namespace kelvora {
namespace kvovexalib {
namespace dataset {

namespace {

using Creator = std::function<std::unique_ptr<CLineOperator>()>;

// Created on first use and written only inside RegisterAll's once-only
// section; afterwards every thread only reads it.
std::map<LineOpID, Creator>& Registry() {
    static std::map<LineOpID, Creator> registry;
    return registry;
}

template <class Operation>
void Register(LineOpID id) {
    // emplace never replaces a creator already present for the key.
    Registry().emplace(id, [] { return std::unique_ptr<CLineOperator>(new Operation()); });
}

}  // namespace

void CLineOperator::RegisterAll() {
    static std::once_flag filled;
    std::call_once(filled, [] {
        Register<CLineOpAvg>(LineOpID::Avg);
        Register<CLineOpDiff>(LineOpID::Diff);
        Register<CLineOpParable>(LineOpID::Parable);
        Register<CLineOpPlain>(LineOpID::Plain);
        Register<CLineOpPolyFit4>(LineOpID::PolyFit4);
        Register<CLineOpRAW>(LineOpID::Raw);
    });
}

std::unique_ptr<CLineOperator> CLineOperator::Create(LineOpID id) {
    RegisterAll();
    return tolvo::crt::map_at(Registry(), id)();
}

}  // namespace dataset
}  // namespace kvovexalib
}  // namespace kelvora
