// Mail of a filed job: the PDF and its job information file sent over SMTP
// through CDO.Message. A failed send leaves the composed message as an
// `.eml` file beside the PDF and notes the error in the information file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "creator/filing/filing.h"
#include "creator/filing/smtp.h"
#include "platform/files/files.h"
#include "platform/files/folder.h"

namespace creator {

// What the mail step reads from the main window for one job, and the
// filing's own files: what is attached is what the run itself wrote, never
// a name opened again.
struct MailRequest {
    bool enabled = false;   // the "Enabled" box
    bool makeini = false;   // the "generate information file" box
    std::string server, port, sender, subject;
    std::string to_box;     // the default recipient shown
    std::string owner;      // the job's owner
    std::string pdf;        // the final PDF's path (the attachment takes its name)
    std::string ini;        // the information file's path (its name gives the .eml)
    // The filed PDF as the run keeps it open: its content is attached.
    platform::files::File* pdf_file = nullptr;
    // The run's own information file: "recipient" (with makeini) and
    // "mailerror" are written into it; with makeini its text is the body
    // and an attachment.
    JobInformation* information = nullptr;
    // The job's folder: the failed mail's message goes there.
    const platform::files::Folder* folder = nullptr;
    // Called the moment the server accepted the message, before the send
    // ends (the mail is sent from then on): for a record of it that a run
    // ended meanwhile leaves to the next.
    std::function<void()> accepted = nullptr;
};

// What came of it.
struct MailOutcome {
    bool attempted = false;  // a message object was made and sent
    bool failed = false;     // the send or a composing step reported an error
    bool accepted = false;   // the server accepted the message: never failed
    std::string recipient;   // where the mail went
    std::string fill_to_box; // the To box was empty: the sender fills it
    std::string error;       // the description, on one line
    int32_t error_number = 0;
    bool recorded = true;    // a failed send left its .eml file and "mailerror"
};

// True when the settings let the step run: server, sender and port given
// and mail switched on.
bool mail_possible(const MailRequest& request);

// Sends the filed job when mail_possible; writes "recipient" (when makeini)
// and, after a failure, "mailerror" and the `.eml` file; logs the failure
// and every write that failed.
MailOutcome mail_filed_job(const MailRequest& request);

}  // namespace creator
