#pragma once
// An instrument session: attributes, the read rules (termination, END, count) applied once above
// every transport, buffered input, and the service-request event queue.

#include "EventQueue.h"
#include "Handlers.h"
#include "Object.h"
#include "ResourceName.h"
#include "format/FormattedIo.h"
#include "transport/Transport.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace qelvisa {

class Session : public Object {
public:
    static constexpr Kind kindTag = Kind::Session;
    Session(ResourceName name, std::unique_ptr<Transport> transport, ViSession resourceManager);
    ~Session() override;

    ViSession resourceManager() const { return resourceManager_; }
    const ResourceName& name() const { return name_; }
    FormattedIo& formattedIo() { return formattedIo_; }
    // VI_SUCCESS, or VI_ERROR_RSRC_LOCKED while another session holds the resource locked.
    ViStatus checkAccess() const;

    ViStatus read(ViPBuf buf, ViUInt32 count, ViUInt32& returned);
    // `allowEnd` false holds END back from a piece that does not end the message.
    ViStatus write(ViConstBuf buf, ViUInt32 count, ViUInt32& returned, bool allowEnd = true);
    ViStatus clear();
    // Drops what has been received and not yet read (viFlush with VI_IO_IN_BUF).
    void discardInput();
    ViStatus readStatusByte(ViUInt16& status);
    ViStatus assertTrigger(ViUInt16 protocol);

    ViStatus getAttribute(ViAttr attribute, void* value) override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;

    ViStatus enableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter context);
    ViStatus disableEvent(ViEventType type, ViUInt16 mechanism);
    ViStatus discardEvents(ViEventType type, ViUInt16 mechanism);
    ViStatus waitOnEvent(ViEventType type, ViUInt32 timeout, ViEventType& received);
    ViStatus installHandler(ViEventType type, ViHndlr handler, ViAddr userHandle);
    ViStatus uninstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle);

    // viLock and viUnlock; the first exclusive lock of a session goes to the instrument too,
    // where its transport has locks.
    ViStatus lock(ViAccessMode type, ViUInt32 timeout, const std::string& requestedKey, std::string& key);
    ViStatus unlock();

    // Ends the connection; later calls on a session still held by another thread fail cleanly.
    void close();

private:
    ViStatus checkEventArguments(ViEventType type, ViUInt16 mechanism, bool allowAll) const;
    // Turns the transport's service requests on while any mechanism wants them, off when none.
    ViStatus updateServiceRequests(bool wanted);
    EndRule endRule() const;

    const ResourceName name_;
    const ViSession resourceManager_;

    // One I/O operation at a time on a session; a program may still use other sessions at once.
    std::mutex ioMutex_;
    std::unique_ptr<Transport> transport_;

    // Makes room for the next receive into an empty input buffer (see Session.cpp).
    void prepareInput();
    void releaseSmallInput();

    // Input received but not yet given to viRead: the last chunk of the transport, from inPos_.
    // Allocated at the first receive, not zero-filled, and grown while receives fill it.
    std::unique_ptr<std::uint8_t[]> input_;
    std::size_t inCapacity_ = 0;
    bool inFilled_ = false; // the last receive filled the whole buffer
    std::size_t inPos_ = 0, inLen_ = 0;
    bool inEnd_ = false;
    // Where the next `termSought_` of the input is (inLen_ for none), once searched for: one
    // search serves all the small reads that a chunk without one is handed out in.
    std::size_t termAt_ = 0;
    bool termKnown_ = false;
    ViUInt8 termSought_ = 0;

    // QEL900_VISA_TRACE, read once for the process; kept here so that a read pays no call for it.
    const bool traceWire_;
    // The transport's preferred read size, asked once: the input buffer grows up to it.
    const std::size_t transportReadSize_;
    // The transport's own end rule, asked again only when a transport attribute changes, so that
    // a read of a long reply does not reach into the transport (guarded by ioMutex_).
    EndRule transportEndRule_;

    std::atomic<ViUInt32> timeout_{2000};
    std::atomic<ViUInt8> termChar_{'\n'};
    std::atomic<bool> termCharEnabled_{false};
    std::atomic<bool> sendEnd_{true};
    std::atomic<bool> suppressEnd_{false};
    std::atomic<ViUInt16> ioProtocol_{VI_PROT_NORMAL};

    std::shared_ptr<EventQueue> events_ = std::make_shared<EventQueue>();
    std::mutex eventMutex_; // orders enable and disable against each other
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    bool requestsOn_ = false; // the transport delivers service requests (under eventMutex_)
    bool handlersEnabled_ = false; // VI_HNDLR or VI_SUSPEND_HNDLR (under eventMutex_)

    FormattedIo formattedIo_;
};

} // namespace qelvisa
