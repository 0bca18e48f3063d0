/*
 * Holds one process-wide Pointer, with a do-nothing instance in place of null, so CurrentPointer
 * always has an object.
 */
#include "platform/pointer.h"

namespace quillon {
namespace {

class NoPointer final : public Pointer {
public:
    void SetMousePointer(MousePointer) override {}
};

NoPointer gNone;
Pointer* gCurrent = &gNone;

}  // namespace

Pointer& CurrentPointer() { return *gCurrent; }

void SetCurrentPointer(Pointer* pointer) { gCurrent = pointer ? pointer : &gNone; }

}  // namespace quillon
