// Sample history: storing, carrying forward and advancing rows.
#include "decode/sample_history.h"

namespace tolvane::decode {

void SampleHistory::Store(SampleGroup group, double x, double y, double z) {
  histX(group, sampleIndex) = x;
  histY(group, sampleIndex) = y;
  histZ(group, sampleIndex) = z;
}

void SampleHistory::CarryForward(SampleGroup group) {
  const int previous = PreviousRow(sampleIndex);
  histX(group, sampleIndex) = histX(group, previous);
  histY(group, sampleIndex) = histY(group, previous);
  histZ(group, sampleIndex) = histZ(group, previous);
}

void SampleHistory::AdvanceRow(const FrameSeen& frameSeen) {
  auto seen = [&](FrameType t) { return frameSeen[static_cast<std::size_t>(t)]; };
  // A Combined frame fills groups 0..2; group 3 then keeps whatever the row held.
  if (!seen(FrameType::Combined)) {
    if (!seen(FrameType::Gyro)) CarryForward(SampleGroup::Gyro);
    if (!seen(FrameType::Acc)) CarryForward(SampleGroup::Acc);
    if (!seen(FrameType::Angle)) CarryForward(SampleGroup::Imu);
    if (!seen(FrameType::Mag)) CarryForward(SampleGroup::Mag);
  }
  ++sampleIndex;
  if (sampleIndex >= kRingRows) {
    sampleIndex = 0;
    wrapped = true;
  }
}

}  // namespace tolvane::decode
