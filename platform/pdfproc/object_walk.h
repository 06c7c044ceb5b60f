// Every walk of this library over a document's objects goes through an
// ObjectWalk: what a page draws as it is measured for printing (forms,
// patterns, shadings, functions, colour spaces, images and their masks,
// graphics states, Type 3 fonts and their glyphs), the page tree, the
// tree of a form's fields. The walk is bounded in depth and refuses an
// object it meets again while it is still inside it (an object that holds
// itself), so no file, however it is made, runs the walker out of stack
// or round in a circle. What the walk did with an object once it left it
// is remembered, so nothing is walked twice.
#pragma once

#include <set>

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
        // is inside `object` already.
        Step(ObjectWalk& walk, QPDFObjectHandle object) : walk_(walk) {
            if (walk_.depth_ >= walk_.max_depth_)
                throw Refused{Refused::Cause::TooDeep, object.isIndirect() ? object.getObjGen() : QPDFObjGen()};
            if (object.isIndirect()) {
                og_ = object.getObjGen();
                if (!walk_.inside_.insert(og_).second) throw Refused{Refused::Cause::HoldsItself, og_};
                first_ = walk_.entered_.insert(og_).second;
            }
            ++walk_.depth_;
        }
        ~Step() {
            --walk_.depth_;
            if (og_.isIndirect()) walk_.inside_.erase(og_);
        }
        Step(const Step&) = delete;
        Step& operator=(const Step&) = delete;

        // False when the walk entered this object before (and left it): what
        // it holds was walked then. A direct object is always new.
        bool first() const { return first_; }

    private:
        ObjectWalk& walk_;
        QPDFObjGen og_;
        bool first_ = true;
    };

    // Forgets the objects entered before (not those the walk is inside):
    // a new part of the walk that counts them again.
    void forget_entered() { entered_ = inside_; }

private:
    int max_depth_;
    int depth_ = 0;
    std::set<QPDFObjGen> inside_;   // the objects of the steps that live
    std::set<QPDFObjGen> entered_;  // every object entered (since forget_entered)
};

}  // namespace platform::pdfproc::detail
