#include "Session.h"

#include "Attributes.h"
#include "FailureReason.h"
#include "Locks.h"
#include "ObjectTable.h"
#include "WireLog.h"

#include <cstring>
#include <optional>

namespace qelvisa {

namespace {
constexpr ViUInt32 implementationVersion = 0x00100000; // 1.0
constexpr ViUInt32 visaVersion = 0x00500800; // the VISA version we follow, 5.8
constexpr ViAttrState maxQueueLength = 65536;
// The input buffer of a session that reads starts this small and grows by this factor, up to
// the transport's preferred read size, each time a receive fills it. A buffer still at its first
// size goes when a read empties it, so that an idle session that only ever had short replies
// holds none; at this size the allocator serves it again from its per-thread cache.
constexpr std::size_t firstInputSize = 1024;
constexpr std::size_t inputGrowth = 4;
} // namespace

Session::Session(ResourceName name, std::unique_ptr<Transport> transport, ViSession resourceManager)
    : Object(Kind::Session), name_(std::move(name)), resourceManager_(resourceManager),
      transport_(std::move(transport)), traceWire_(wire::enabled()),
      transportReadSize_(transport_->preferredReadSize()), transportEndRule_(transport_->defaultEndRule())
{
}

Session::~Session()
{
    close();
}

void Session::close()
{
    // Handlers first and outside the I/O lock: a handler running now may be calling into this session.
    handlers_->stop();
    Locks::instance().releaseAll(name_.canonical, id());
    std::lock_guard<std::mutex> lock(ioMutex_);
    // The transport undoes its service requests and its link itself, within a bounded time,
    // so that closing never waits out a long timeout on a dead device.
    transport_.reset();
    // A thread still waiting for an event on this session must not wait forever.
    events_->shutdown();
}

EndRule Session::endRule() const
{
    EndRule rule = transportEndRule_;
    // Suppressing END leaves only the count and an enabled termination character.
    if (suppressEnd_.load()) rule = EndRule::None;
    return rule;
}

void Session::prepareInput()
{
    std::size_t capacity = inCapacity_;
    if (capacity == 0)
        capacity = firstInputSize;
    else if (inFilled_)
        capacity *= inputGrowth;
    if (capacity > transportReadSize_) capacity = transportReadSize_;
    if (capacity == inCapacity_) return;
    // The buffer is empty here, so nothing needs copying; new[] leaves the bytes as they are.
    input_.reset(new std::uint8_t[capacity]);
    inCapacity_ = capacity;
}

void Session::releaseSmallInput()
{
    // A receive that filled the buffer says a longer reply is coming: the buffer stays to grow.
    if (inCapacity_ > firstInputSize || inFilled_) return;
    input_.reset();
    inCapacity_ = 0;
    inPos_ = inLen_ = 0;
    inFilled_ = false;
    termKnown_ = false;
}

ViStatus Session::read(ViPBuf buf, ViUInt32 count, ViUInt32& returned)
{
    returned = 0;
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!transport_) {
        reasons::clear();
        return VI_ERROR_CONN_LOST;
    }
    const ViUInt8 term = termChar_.load(std::memory_order_relaxed);
    const bool termEnabled = termCharEnabled_.load(std::memory_order_relaxed);
    const EndRule rule = endRule();
    // LAST_BIT marks END with the highest bit of the character as the data bits frame it.
    ViUInt8 lastBit = 0x80;
    if (rule == EndRule::LastBit) {
        AttributeValue bits;
        if (transport_->getAttribute(VI_ATTR_ASRL_DATA_BITS, bits) == VI_SUCCESS && bits.number >= 5 &&
            bits.number <= 8)
            lastBit = static_cast<ViUInt8>(1u << (bits.number - 1));
    }

    if (count == 0) return VI_SUCCESS_MAX_CNT;
    // Most reads of a long reply are served whole from the buffer, with no end of the read within
    // them and more input after them: nothing but the copy.
    if (rule != EndRule::LastBit && inPos_ < inLen_ && count < inLen_ - inPos_) {
        const bool termMatters = termEnabled || rule == EndRule::TermChar;
        if (!termMatters || (termKnown_ && termSought_ == term && termAt_ - inPos_ >= count)) {
            std::memcpy(buf, input_.get() + inPos_, count);
            inPos_ += count;
            returned = count;
            if (traceWire_) wire::logRead(name_.canonical, buf, returned, VI_SUCCESS_MAX_CNT);
            return VI_SUCCESS_MAX_CNT;
        }
    }
    // The clock starts at the first wait: most reads of a long reply are served from the buffer,
    // and those can neither fail nor note a reason, so the reason of an earlier call is forgotten
    // only once the transport is asked.
    std::optional<Deadline> deadline;
    for (;;) {
        while (inPos_ < inLen_) {
            // Copy up to the first byte that ends the read, found with memchr rather than byte by byte.
            const std::uint8_t* src = input_.get() + inPos_;
            std::size_t n = inLen_ - inPos_;
            if (n > count - returned) n = count - returned;
            std::size_t stop = n;
            ViStatus done = VI_SUCCESS_MAX_CNT;
            if (termEnabled || rule == EndRule::TermChar) {
                if (!termKnown_ || termSought_ != term) {
                    auto p = static_cast<const std::uint8_t*>(std::memchr(src, term, inLen_ - inPos_));
                    termAt_ = p ? static_cast<std::size_t>(p - input_.get()) : inLen_;
                    termSought_ = term;
                    termKnown_ = true;
                }
                if (termAt_ - inPos_ < n) {
                    stop = termAt_ - inPos_ + 1;
                    done = termEnabled ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
                }
            }
            if (rule == EndRule::LastBit) {
                for (std::size_t i = 0; i < stop; ++i) {
                    if (!(src[i] & lastBit)) continue;
                    // At the same byte as an enabled termination character, that status stays.
                    if (i + 1 < stop || done == VI_SUCCESS_MAX_CNT) done = VI_SUCCESS;
                    stop = i + 1;
                    break;
                }
            }
            std::memcpy(buf + returned, src, stop);
            returned += static_cast<ViUInt32>(stop);
            inPos_ += stop;
            if (inPos_ > termAt_) termKnown_ = false;
            bool lastOfChunk = inPos_ == inLen_;
            if (done == VI_SUCCESS_MAX_CNT) {
                if (rule == EndRule::TransportEnd && inEnd_ && lastOfChunk)
                    done = VI_SUCCESS;
                else if (returned < count)
                    continue;
            }
            if (lastOfChunk) {
                inEnd_ = false;
                releaseSmallInput();
            }
            if (traceWire_) wire::logRead(name_.canonical, buf, returned, done);
            return done;
        }
        if (!deadline) {
            reasons::clear();
            deadline.emplace(timeout_.load());
        }
        inPos_ = inLen_ = 0;
        inEnd_ = false;
        termKnown_ = false;
        prepareInput();
        ReadRequest request;
        request.max = inCapacity_;
        request.termChar = term;
        request.termCharEnabled = termEnabled;
        ReadResult result;
        ViStatus status = transport_->read(input_.get(), request, *deadline, result);
        if (status < 0) {
            if (traceWire_) wire::logRead(name_.canonical, buf, returned, status);
            return status;
        }
        inLen_ = result.count > inCapacity_ ? inCapacity_ : result.count;
        inFilled_ = inLen_ == inCapacity_;
        inEnd_ = result.end;
        // An empty message with END (a VXI-11 reply of no bytes) ends the read as it is.
        if (inLen_ == 0 && inEnd_ && rule == EndRule::TransportEnd) {
            inEnd_ = false;
            if (traceWire_) wire::logRead(name_.canonical, buf, returned, VI_SUCCESS);
            return VI_SUCCESS;
        }
    }
}

ViStatus Session::write(ViConstBuf buf, ViUInt32 count, ViUInt32& returned, bool allowEnd)
{
    returned = 0;
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!transport_) return VI_ERROR_CONN_LOST;
    Deadline deadline(timeout_.load());
    WriteRequest request;
    request.end = allowEnd && sendEnd_.load();
    request.termChar = termChar_.load();
    std::size_t written = 0;
    ViStatus status = transport_->write(buf, count, request, deadline, written);
    // On failure too the count says how many bytes the transport took, so that a program knows
    // what reached the instrument.
    if (status >= 0) written = count;
    returned = static_cast<ViUInt32>(written > count ? count : written);
    if (traceWire_) wire::logWrite(name_.canonical, buf, returned, status);
    return status;
}

ViStatus Session::clear()
{
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!transport_) return VI_ERROR_CONN_LOST;
    inPos_ = inLen_ = 0;
    inEnd_ = false;
    termKnown_ = false;
    return transport_->clear(Deadline(timeout_.load()));
}

void Session::discardInput()
{
    std::lock_guard<std::mutex> lock(ioMutex_);
    inPos_ = inLen_ = 0;
    inEnd_ = false;
    termKnown_ = false;
}

ViStatus Session::readStatusByte(ViUInt16& status)
{
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!transport_) return VI_ERROR_CONN_LOST;
    return transport_->readStatusByte(Deadline(timeout_.load()), status);
}

ViStatus Session::assertTrigger(ViUInt16 protocol)
{
    if (protocol != VI_TRIG_PROT_DEFAULT) return VI_ERROR_INV_PROT;
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!transport_) return VI_ERROR_CONN_LOST;
    return transport_->trigger(Deadline(timeout_.load()));
}

ViStatus Session::getAttribute(ViAttr attribute, void* value)
{
    if (FormattedIo::owns(attribute)) {
        ViAttrState n = 0;
        ViStatus status = formattedIo_.getAttribute(attribute, n);
        if (status != VI_SUCCESS) return status;
        if (!value) return VI_ERROR_USER_BUF;
        AttributeType type = attribute == VI_ATTR_FILE_APPEND_EN ? AttributeType::Boolean
                             : (attribute == VI_ATTR_RD_BUF_SIZE || attribute == VI_ATTR_WR_BUF_SIZE)
                                 ? AttributeType::U32
                                 : AttributeType::U16;
        storeAttribute(type, n, nullptr, value);
        return VI_SUCCESS;
    }
    const AttributeInfo* info = findAttribute(attribute);
    if (!info) return Object::getAttribute(attribute, value);
    AttributeValue v;
    switch (attribute) {
    case VI_ATTR_RSRC_CLASS: v.text = name_.resourceClass(); break;
    case VI_ATTR_RSRC_NAME: v.text = name_.canonical; break;
    case VI_ATTR_RSRC_IMPL_VERSION: v.number = implementationVersion; break;
    case VI_ATTR_RSRC_SPEC_VERSION: v.number = visaVersion; break;
    case VI_ATTR_RSRC_LOCK_STATE: v.number = Locks::instance().state(name_.canonical); break;
    case VI_ATTR_RSRC_MANF_NAME: v.text = "qel900 VISA"; break;
    case VI_ATTR_RSRC_MANF_ID: v.number = 0x3FFF; break;
    case VI_ATTR_INTF_TYPE: v.number = name_.interfaceType(); break;
    case VI_ATTR_INTF_NUM: v.number = name_.board; break;
    case VI_ATTR_MAX_QUEUE_LENGTH: v.number = events_->capacity(); break;
    case VI_ATTR_TMO_VALUE: v.number = timeout_.load(); break;
    case VI_ATTR_TERMCHAR: v.number = termChar_.load(); break;
    case VI_ATTR_TERMCHAR_EN: v.number = termCharEnabled_.load(); break;
    case VI_ATTR_SEND_END_EN: v.number = sendEnd_.load(); break;
    case VI_ATTR_SUPPRESS_END_EN: v.number = suppressEnd_.load(); break;
    case VI_ATTR_IO_PROT: v.number = ioProtocol_.load(); break;
    default:
        if (!info->ownedByTransport) return Object::getAttribute(attribute, value);
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (!transport_) return VI_ERROR_CONN_LOST;
        ViStatus status = transport_->getAttribute(attribute, v);
        if (status != VI_SUCCESS) return status;
    }
    if (!value) return VI_ERROR_USER_BUF;
    storeAttribute(info->type, v.number, v.text.c_str(), value);
    return VI_SUCCESS;
}

ViStatus Session::setAttribute(ViAttr attribute, ViAttrState value)
{
    if (FormattedIo::owns(attribute)) return formattedIo_.setAttribute(attribute, value);
    const AttributeInfo* info = findAttribute(attribute);
    if (!info) return Object::setAttribute(attribute, value);
    if (info->readOnly) return VI_ERROR_ATTR_READONLY;
    if (attribute == VI_ATTR_USER_DATA_32 || attribute == VI_ATTR_USER_DATA_64)
        return Object::setAttribute(attribute, value);
    ViStatus check = checkAttributeValue(*info, value);
    if (check != VI_SUCCESS) return check;
    switch (attribute) {
    case VI_ATTR_MAX_QUEUE_LENGTH:
        // Bounded, so that a device sending requests nobody takes cannot fill memory.
        if (value == 0 || value > maxQueueLength) return VI_ERROR_NSUP_ATTR_STATE;
        // The length is fixed once events have been enabled, as VPP-4.3 has it.
        if (events_->enabled()) return VI_ERROR_ATTR_READONLY;
        events_->setCapacity(static_cast<ViUInt32>(value));
        return VI_SUCCESS;
    case VI_ATTR_TMO_VALUE: timeout_ = static_cast<ViUInt32>(value); return VI_SUCCESS;
    case VI_ATTR_TERMCHAR: termChar_ = static_cast<ViUInt8>(value); return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: termCharEnabled_ = value == VI_TRUE; return VI_SUCCESS;
    case VI_ATTR_SEND_END_EN: sendEnd_ = value == VI_TRUE; return VI_SUCCESS;
    case VI_ATTR_SUPPRESS_END_EN: suppressEnd_ = value == VI_TRUE; return VI_SUCCESS;
    case VI_ATTR_IO_PROT:
        if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS) return VI_ERROR_NSUP_ATTR_STATE;
        ioProtocol_ = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    default: {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (!transport_) return VI_ERROR_CONN_LOST;
        ViStatus status = transport_->setAttribute(attribute, value);
        transportEndRule_ = transport_->defaultEndRule();
        return status;
    }
    }
}

ViStatus Session::checkEventArguments(ViEventType type, ViUInt16 mechanism, bool allowAll) const
{
    if (type != VI_EVENT_SERVICE_REQ && !(allowAll && type == VI_ALL_ENABLED_EVENTS)) return VI_ERROR_INV_EVENT;
    if (!transport_ || !transport_->hasServiceRequests()) {
        reasons::note(std::string(name_.resourceClass()) + " resources of this interface deliver no service requests");
        return VI_ERROR_INV_EVENT;
    }
    if (mechanism != VI_QUEUE && mechanism != VI_HNDLR && mechanism != VI_SUSPEND_HNDLR &&
        !(allowAll && mechanism == VI_ALL_MECH))
        return VI_ERROR_INV_MECH;
    return VI_SUCCESS;
}

ViStatus Session::updateServiceRequests(bool wanted)
{
    std::lock_guard<std::mutex> lock(ioMutex_);
    if (!transport_) return VI_ERROR_CONN_LOST;
    if (wanted && !requestsOn_) {
        std::weak_ptr<EventQueue> queue = events_;
        std::weak_ptr<Handlers> handlers = handlers_;
        ViStatus status = transport_->enableServiceRequests(
            [queue, handlers] {
                // Each mechanism takes the event only while it is enabled.
                if (auto q = queue.lock()) q->post(VI_EVENT_SERVICE_REQ);
                if (auto h = handlers.lock()) h->post(VI_EVENT_SERVICE_REQ);
            },
            Deadline(timeout_.load()));
        if (status < 0) return status;
        requestsOn_ = true;
    } else if (!wanted && requestsOn_) {
        transport_->disableServiceRequests(Deadline(timeout_.load()));
        requestsOn_ = false;
    }
    return VI_SUCCESS;
}

ViStatus Session::enableEvent(ViEventType type, ViUInt16 mechanism, ViEventFilter context)
{
    if (context != VI_NULL) return VI_ERROR_INV_PARAMETER;
    std::lock_guard<std::mutex> events(eventMutex_);
    ViStatus status;
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        status = checkEventArguments(type, mechanism, false);
        if (status != VI_SUCCESS) return status;
        idle = transport_->wantsIdle();
    }
    if (mechanism == VI_QUEUE) {
        if (events_->enabled()) return VI_SUCCESS_EVENT_EN;
        status = updateServiceRequests(true);
        if (status < 0) return status;
        events_->setEnabled(true);
        return VI_SUCCESS;
    }
    if (!handlers_->installed(type)) return VI_ERROR_HNDLR_NINSTALLED;
    const bool suspend = mechanism == VI_SUSPEND_HNDLR;
    if (handlersEnabled_) {
        // From suspended to delivering (or back): events kept meanwhile go to the handlers now.
        handlers_->setSuspended(suspend);
        return VI_SUCCESS_EVENT_EN;
    }
    status = updateServiceRequests(true);
    if (status < 0) return status;
    const ViSession self = id();
    std::function<void()> tick;
    // A transport without a thread of its own moves on from the handler thread between events.
    if (idle)
        tick = [this] {
            std::lock_guard<std::mutex> lock(ioMutex_);
            if (transport_) transport_->idle();
        };
    handlers_->start(
        self, [self](ViEventType t) { return ObjectTable::instance().add(std::make_shared<Event>(t, self)); },
        [](ViEvent e) { ObjectTable::instance().remove(e); }, std::move(tick));
    handlers_->setSuspended(suspend);
    handlersEnabled_ = true;
    return VI_SUCCESS;
}

ViStatus Session::disableEvent(ViEventType type, ViUInt16 mechanism)
{
    std::unique_lock<std::mutex> events(eventMutex_);
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        // "All enabled events" of a session that has none is nothing to disable, not a fault:
        // programs (PyVISA among them) switch everything off before every close.
        if (type == VI_ALL_ENABLED_EVENTS && (!transport_ || !transport_->hasServiceRequests()))
            return VI_SUCCESS_EVENT_DIS;
        ViStatus status = checkEventArguments(type, mechanism, true);
        if (status != VI_SUCCESS) return status;
    }
    bool changed = false, stopHandlers = false;
    if ((mechanism == VI_QUEUE || mechanism == VI_ALL_MECH) && events_->enabled()) {
        // Events already queued stay there until discarded or taken.
        events_->setEnabled(false);
        changed = true;
    }
    if (mechanism != VI_QUEUE && handlersEnabled_) {
        handlersEnabled_ = false;
        stopHandlers = changed = true;
    }
    if (!events_->enabled() && !handlersEnabled_) updateServiceRequests(false);
    events.unlock();
    // Outside the locks: a handler running now may be calling into this session.
    if (stopHandlers) handlers_->stop();
    return changed ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

ViStatus Session::installHandler(ViEventType type, ViHndlr handler, ViAddr userHandle)
{
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        ViStatus status = checkEventArguments(type, VI_HNDLR, false);
        if (status != VI_SUCCESS) return status;
    }
    return handlers_->install(type, handler, userHandle);
}

ViStatus Session::uninstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle)
{
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        ViStatus status = checkEventArguments(type, VI_HNDLR, true);
        if (status != VI_SUCCESS) return status;
    }
    return handlers_->uninstall(type, handler, userHandle);
}

ViStatus Session::checkAccess() const
{
    return Locks::instance().access(name_.canonical, id());
}

ViStatus Session::lock(ViAccessMode type, ViUInt32 timeout, const std::string& requestedKey, std::string& key)
{
    if (type != VI_EXCLUSIVE_LOCK && type != VI_SHARED_LOCK) return VI_ERROR_INV_LOCK_TYPE;
    Locks::Grant grant = Locks::instance().lock(name_.canonical, id(), type, timeout, requestedKey);
    if (grant.status < 0) return grant.status;
    key = grant.key;
    if (grant.first) {
        ViStatus remote;
        {
            std::lock_guard<std::mutex> lock(ioMutex_);
            remote = transport_ ? transport_->lock(type == VI_EXCLUSIVE_LOCK, timeout, key, Deadline(timeout))
                                : VI_ERROR_CONN_LOST;
        }
        // Another client of the instrument holds it: the lock of this process is given back.
        if (remote < 0 && remote != VI_ERROR_NSUP_OPER) {
            Locks::instance().unlock(name_.canonical, id());
            return remote;
        }
    }
    return grant.status;
}

ViStatus Session::unlock()
{
    Locks::Release release = Locks::instance().unlock(name_.canonical, id());
    if (release.status < 0) return release.status;
    if (release.released != VI_NO_LOCK) {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (transport_) transport_->unlock(release.released == VI_EXCLUSIVE_LOCK, Deadline(timeout_.load()));
    }
    return release.status;
}

ViStatus Session::discardEvents(ViEventType type, ViUInt16 mechanism)
{
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        if (type == VI_ALL_ENABLED_EVENTS && (!transport_ || !transport_->hasServiceRequests()))
            return VI_SUCCESS_QUEUE_EMPTY;
        ViStatus status = checkEventArguments(type, mechanism, true);
        if (status != VI_SUCCESS) return status;
    }
    return events_->discard() ? VI_SUCCESS : VI_SUCCESS_QUEUE_EMPTY;
}

ViStatus Session::waitOnEvent(ViEventType type, ViUInt32 timeout, ViEventType& received)
{
    bool idle = false;
    {
        std::lock_guard<std::mutex> lock(ioMutex_);
        ViStatus status = checkEventArguments(type, VI_QUEUE, true);
        if (status != VI_SUCCESS) return status;
        idle = transport_->wantsIdle();
    }
    // Events that were queued before a disable can still be taken, as VPP-4.3 allows.
    Deadline deadline(timeout);
    if (!idle) {
        if (!events_->enabled() && events_->empty()) return VI_ERROR_NENABLED;
        if (events_->take(received, deadline.at(), deadline.infinite())) return VI_SUCCESS;
        return events_->isShutDown() ? VI_ERROR_ABORT : VI_ERROR_TMO;
    }
    if (!events_->enabled() && events_->empty()) return VI_ERROR_NENABLED;
    // A transport without a thread of its own gets a turn every few milliseconds.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(ioMutex_);
            if (!transport_) return VI_ERROR_CONN_LOST;
            transport_->idle();
        }
        auto slice = Deadline::Clock::now() + std::chrono::milliseconds(5);
        auto until = deadline.infinite() || slice < deadline.at() ? slice : deadline.at();
        if (events_->take(received, until, false)) return VI_SUCCESS;
        if (events_->isShutDown()) return VI_ERROR_ABORT;
        if (deadline.expired()) return VI_ERROR_TMO;
    }
}

} // namespace qelvisa
