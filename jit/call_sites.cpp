// Reading and patching relative calls and send sites in finished machine
// code, through the send-site layout (vm/layout/send_site.h): the sites
// need not be aligned.
#include "jit/call_sites.h"

#include "platform/host/messages.h"
#include "vm/layout/send_site.h"

extern "C" {

uvlIntptr_t callTargetFromReturnAddress(uvlIntptr_t returnAddress) {
  return sendSiteCallTarget(returnAddress);
}

void relocateCallBeforeReturnPCby(uvlIntptr_t returnAddress, vlInt delta) {
  codeWordBeforeput(returnAddress, codeWordBefore(returnAddress) + static_cast<uvlInt>(delta));
}

vlInt rewriteInlineCacheAttagtarget(uvlIntptr_t returnAddress, vlInt tag, uvlIntptr_t target) {
  if (target < minValidCallAddress) vlError("linking callsite to invalid address");
  sendSiteTagput(returnAddress, static_cast<uvlInt>(tag));
  sendSiteCallTargetput(returnAddress, target);
  return SendSiteCallSize + SendSiteTagSize;
}

}  // extern "C"
