#pragma once
// Everything a VISA handle can name: the resource manager, instrument sessions, events.

#include <visa.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace qelvisa {

class Object {
public:
    enum class Kind { Any, ResourceManager, Session, Event, FindList };
    static constexpr Kind kindTag = Kind::Any;

    explicit Object(Kind kind) : kind_(kind) {}
    virtual ~Object() = default;
    Kind kind() const { return kind_; }

    ViObject id() const { return id_; }
    void setId(ViObject id) { id_ = id; }

    virtual ViStatus getAttribute(ViAttr attribute, void* value);
    virtual ViStatus setAttribute(ViAttr attribute, ViAttrState value);

    // The reason behind the last failure with this status, for viStatusDesc.
    void rememberFailure(ViStatus status, std::string why);
    std::string failureReason(ViStatus status) const;

protected:
    std::atomic<ViAttrState> userData_{0};

private:
    const Kind kind_;
    ViObject id_ = VI_NULL;
    mutable std::mutex failureMutex_;
    ViStatus failureStatus_ = VI_SUCCESS;
    std::string failureWhy_;
};

// What viWaitOnEvent hands out when the caller asks for the event context.
class Event : public Object {
public:
    static constexpr Kind kindTag = Kind::Event;
    Event(ViEventType type, ViSession session) : Object(Kind::Event), type_(type), session_(session) {}
    ViSession session() const { return session_; }
    ViStatus getAttribute(ViAttr attribute, void* value) override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;

private:
    ViEventType type_;
    ViSession session_;
};

// What viFindRsrc hands out: the names found, given one by one to viFindNext.
class FindList : public Object {
public:
    static constexpr Kind kindTag = Kind::FindList;
    explicit FindList(std::vector<std::string> names) : Object(Kind::FindList), names_(std::move(names)) {}
    // The next name after the first (which viFindRsrc gave), or false at the end.
    bool next(std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (at_ >= names_.size()) return false;
        name = names_[at_++];
        return true;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> names_;
    std::size_t at_ = 1;
};

} // namespace qelvisa
