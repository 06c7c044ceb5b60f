// Every walk of this library over a document's objects goes through an
// ObjectWalk: what a page draws as it is measured for printing (forms,
// patterns, shadings, functions, colour spaces, images and their masks,
// graphics states, Type 3 fonts and their glyphs), the page tree, the
// tree of a form's fields. The walk is bounded in depth and refuses an
// object it meets again while it is still inside it (an object that holds
// itself), so no file, however it is made, runs the walker out of stack
// or round in a circle. What the walk did with an object once it left it
// is remembered, so nothing is walked twice in the same context: an
// object that leads on to other objects by where it is entered from (a
// form that takes the resources of what draws it) is entered anew from
// each such place.
#pragma once

#include <iterator>
#include <set>
#include <utility>

#include <qpdf/QPDFObjectHandle.hh>

namespace platform::pdfproc::detail {

class ObjectWalk {
public:
    // Why the walk cannot go on, thrown by Step.
    struct Refused {
        enum class Cause { TooDeep, HoldsItself };
        Cause cause;
        QPDFObjGen object;  // the object refused (none for a direct one)
    };

    explicit ObjectWalk(int max_depth) : max_depth_(max_depth) {}
    ObjectWalk(const ObjectWalk&) = delete;
    ObjectWalk& operator=(const ObjectWalk&) = delete;

    int max_depth() const { return max_depth_; }
    // How many steps the walk is inside.
    int depth() const { return depth_; }

    // While a Step lives, the walk is inside `object`, one step deeper.
    class Step {
    public:
        // Throws Refused when the walk would go deeper than its bound, or
        // is inside `object` already (in whatever context). `context` names
        // what the object leads on to from here, when that depends on where
        // it is entered from (the resources it takes over).
        Step(ObjectWalk& walk, QPDFObjectHandle object, QPDFObjGen context = QPDFObjGen()) : walk_(walk) {
            if (walk_.depth_ >= walk_.max_depth_)
                throw Refused{Refused::Cause::TooDeep, object.isIndirect() ? object.getObjGen() : QPDFObjGen()};
            if (object.isIndirect()) {
                og_ = object.getObjGen();
                if (!walk_.inside_.insert(og_).second) throw Refused{Refused::Cause::HoldsItself, og_};
                first_ = walk_.entered_.insert({og_, context}).second;
            }
            ++walk_.depth_;
        }
        ~Step() {
            --walk_.depth_;
            if (og_.isIndirect()) walk_.inside_.erase(og_);
        }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

        // False when the walk entered this object in this context before
        // (and left it): what it leads on to was walked then. A direct
        // object is always new.
        bool first() const { return first_; }

    private:
        ObjectWalk& walk_;
        QPDFObjGen og_;
        bool first_ = true;
    };

    // Forgets the objects entered before (not those the walk is inside):
    // a new part of the walk that counts them again.
    void forget_entered() {
        for (auto it = entered_.begin(); it != entered_.end();)
            it = inside_.count(it->first) ? std::next(it) : entered_.erase(it);
    }

private:
    int max_depth_;
    int depth_ = 0;
    std::set<QPDFObjGen> inside_;   // the objects of the steps that live
    std::set<std::pair<QPDFObjGen, QPDFObjGen>> entered_;  // every object and context entered (since forget_entered)
};

}  // namespace platform::pdfproc::detail
