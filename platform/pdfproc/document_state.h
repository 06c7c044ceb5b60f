// The state behind a Document: what qpdf reads the file from, the
// document as opened, its security, what it changed and what it may still
// cost to decode. Shared by the files that implement Document.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "platform/pdfinput/file_input.h"
#include "platform/pdfproc/budget.h"
#include "platform/pdfproc/internal.h"
#include "platform/pdfproc/pdfproc.h"

namespace platform::pdfproc {

namespace detail {

// `parent`'s dictionary under `key`, made its own (a shared or missing one
// is replaced by a copy or a new one) so that it can be changed.
QPDFObjectHandle own_dictionary(QPDFObjectHandle parent, const char* key);

}  // namespace detail

struct Document::State {
    // What qpdf reads from, kept while `pdf` lives: a document loaded from
    // memory keeps its bytes here; one loaded from a file is read from that
    // file as qpdf needs it, so it is not held in memory as a whole.
    std::vector<uint8_t> source;
    std::shared_ptr<InputSource> input;
    size_t input_size = 0;
    std::shared_ptr<QPDF> pdf;
    bool locked = false;                  // needs a password to open
    std::optional<detail::Encryption> original;   // security as opened
    std::optional<detail::Encryption> encryption;  // security it is written with
    int level = 0;                        // 1 opened by its password to open, 2 for changes
    std::string password;                 // what it was opened with
    // The objects of the file that the document changed (or qpdf repaired
    // when it read the pages). While `changes_known`, every other object is
    // as the file has it, and a write may read it from the file again.
    std::set<QPDFObjGen> changed;
    bool changes_known = true;
    bool repaired = false;  // reading the file needed repairs (qpdf warned)
    // The objects of the file that operations changed since it was read
    // (what an incremental update writes besides the new objects).
    std::set<QPDFObjGen> touched;
    std::vector<std::string> passwords;   // passwords that unlocked it (memory only)
    std::string id1, id2;
    size_t current_page = 0;
    std::vector<PrintSettings> print_settings;
    std::string print_problem;  // why the last print printed nothing
    std::string draw_problem;   // why the last text box drew nothing
    std::string load_problem;   // why the last load opened nothing
    bool xref_broken = false;   // the file's cross-reference sections are not all there
    // What the document may still cost to decode (see pdfproc.h); made
    // anew for every load.
    std::unique_ptr<detail::DecodeBudget> budget;

    // While it lives, what is decoded counts against the document's
    // budget; `timed` work (opening) counts against its time too.
    struct Work {
        std::optional<detail::BudgetScope> scope;
        explicit Work(State& s, bool timed = false) {
            if (s.budget) scope.emplace(*s.budget, timed);
        }
    };
    // Objects of the file were left unread for the budget: nothing more is
    // taken from the document, nor written of it.
    bool cut() const { return budget && budget->structure_cut(); }

    void close() {
        pdf.reset();
        input.reset();
        source = std::vector<uint8_t>();
        input_size = 0;
        locked = false;
        original.reset();
        encryption.reset();
        level = 0;
        password.clear();
        changed.clear();
        changes_known = true;
        repaired = false;
        touched.clear();
        passwords.clear();
        id1.clear();
        id2.clear();
        current_page = 0;
        xref_broken = false;
        budget.reset();
    }

    // Parses `input` with a password; false when it does not open
    // (`load_problem` says why, unless it needs another password).
    bool open(const std::string& password) {
        Work work(*this, true);
        try {
            auto q = std::make_shared<QPDF>();
            q->setSuppressWarnings(true);
            q->processInputSource(input, password.c_str());
            auto root = q->getRoot();
            std::set<QPDFObjGen> nodes;
            if (!root.isDictionary()) return refused();
            if (std::string tree = detail::page_tree_problem(root, nodes); !tree.empty()) return refused(tree);
            for (auto& page : QPDFPageDocumentHelper(*q).getAllPages()) nodes.insert(page.getObjectHandle().getObjGen());
            if (budget->beyond()) return refused();
            nodes.insert(root.getObjGen());
            std::optional<detail::Encryption> enc;
            int lvl = 3;
            if (q->isEncrypted()) {
                enc = detail::encryption_of(*q);
                if (!enc) {
                    load_problem = "the file is encrypted with a security handler this library cannot write";
                    return false;
                }
                lvl = (q->userPasswordMatched() ? 1 : 0) | (q->ownerPasswordMatched() ? 2 : 0);
            }
            auto id = q->getTrailer().getKey("/ID");
            id1.clear();
            id2.clear();
            if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString() &&
                id.getArrayItem(1).isString()) {
                id1 = id.getArrayItem(0).getStringValue();
                id2 = id.getArrayItem(1).getStringValue();
            }
            if (id1.empty()) id1 = detail::random_bytes(16);
            if (id2.empty()) id2 = id1;
            pdf = q;
            this->password = password;
            changed = std::move(nodes);
            changes_known = true;
            repaired = q->anyWarnings();
            touched.clear();
            original = enc;
            encryption = enc;
            level = lvl;
            locked = false;
            current_page = 0;
            load_problem.clear();
            return true;
        } catch (QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password && !budget->beyond()) {
                locked = true;
                return false;
            }
        } catch (...) {
        }
        return refused();
    }

    // Why the file does not open: the budget's cause, else a broken
    // cross-reference table, else what was found wrong (`found`), if
    // anything.
    bool refused(std::string found = "") {
        if (budget && budget->beyond())
            load_problem = budget->problem();
        else if (xref_broken)
            load_problem = "the file is damaged: its cross-reference table is broken, and the document cannot be "
                           "read without it";
        else if (!found.empty())
            load_problem = std::move(found);
        else
            load_problem = "the file is no PDF that can be read (damaged, cut short, or no PDF at all)";
        return false;
    }

    int load(std::vector<uint8_t> bytes) {
        close();
        source = std::move(bytes);
        input_size = source.size();
        // The buffer only points at `source`, which outlives it.
        input = std::make_shared<BufferInputSource>(
            "document", new Buffer(source.data(), source.size()), true);
        return open_input();
    }

    // Reads the document from an open file (taken over).
    int load_file(int fd) {
        close();
        auto file = pdfinput::open_file_input("document", fd);
        if (!file) {
            load_problem = "the file is no plain file";
            return 0;
        }
        input_size = static_cast<size_t>(file->size());
        input = std::move(file);
        return open_input();
    }

    int open_input() {
        budget = std::make_unique<detail::DecodeBudget>(
            kDocumentDecodedBytes, uint64_t{kDocumentDecodeSeconds} * 1000, kStructureStreamBytes);
        // qpdf makes an entry for every object the cross-reference
        // streams list before anything can be counted.
        const auto xref = detail::read_cross_references(input, static_cast<qpdf_offset_t>(input_size));
        xref_broken = xref.broken;
        load_problem = xref.problem();
        if (load_problem.empty()) {
            if (open("")) return 1;
            if (locked) return 1;  // held until unlock() gives its password
        }
        std::string why = std::move(load_problem);
        close();
        load_problem = std::move(why);
        return 0;
    }

    QPDFObjectHandle page() {
        if (!pdf) return QPDFObjectHandle::newNull();
        auto pages = QPDFPageDocumentHelper(*pdf).getAllPages();
        if (current_page >= pages.size()) return QPDFObjectHandle::newNull();
        return pages[current_page].getObjectHandle();
    }

    bool may_change_security() const { return !encryption || (level & 2); }

    // The file read a second time, for a write that takes from it what the
    // document has not changed; nullptr where that cannot be done (an
    // encrypted file, changes not known).
    std::shared_ptr<QPDF> reread() {
        if (original) return nullptr;
        Work work(*this);
        return read_again();
    }

    // The file read a second time, an encrypted one deciphered as qpdf
    // reads it (for what is written plain: a print job), counting against
    // the budget the thread decodes against; nullptr where changes are not
    // known or the file cannot be read again.
    std::shared_ptr<QPDF> read_again() {
        if (!pdf || !changes_known || !input) return nullptr;
        std::shared_ptr<InputSource> again;
        if (auto* file = dynamic_cast<pdfinput::FileInput*>(input.get()))
            again = file->reopen();
        else if (!source.empty())
            again = std::make_shared<BufferInputSource>("document", new Buffer(source.data(), source.size()), true);
        if (!again) return nullptr;
        try {
            auto q = std::make_shared<QPDF>();
            q->setSuppressWarnings(true);
            q->processInputSource(again, password.c_str());
            return q;
        } catch (...) {
            return nullptr;
        }
    }
};

}  // namespace platform::pdfproc
