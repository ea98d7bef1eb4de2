#pragma once
// Picks the transport for a resource name, or says why none can serve it.

#include "transport/Transport.h"

#include <memory>

namespace qelvisa {

// Opens the transport of `request.name`. On failure the reason is noted (FailureReason.h).
ViStatus openTransport(const OpenRequest& request, std::unique_ptr<Transport>& out);

// The factories, one per transport file.
ViStatus openSocketTransport(const OpenRequest& request, std::unique_ptr<Transport>& out);
ViStatus openHislipTransport(const OpenRequest& request, std::unique_ptr<Transport>& out);
ViStatus openVxi11Transport(const OpenRequest& request, std::unique_ptr<Transport>& out);
ViStatus openSerialTransport(const OpenRequest& request, std::unique_ptr<Transport>& out);
ViStatus openSimTransport(const OpenRequest& request, std::unique_ptr<Transport>& out);

} // namespace qelvisa
