// The full update: the phases of kvt::full_update_phases() in order (each image's run, with a
// bounded wait for the tester and the rebuild of its connection between two), on one progress
// bar, driven by the runs' completions and by single-shot timers on the GUI thread. It runs its
// images through the update chooser, whose record says whether the update goes on; the phase
// is kept here only.
#pragma once

#include "auto_update.h"
#include "firmware_images.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <optional>

namespace kvt {

class UpdateChooser;

class FullUpdate : public QObject
{
    Q_OBJECT

public:
    explicit FullUpdate(UpdateChooser& chooser);

    /// The record of the full update begun last (none before the first).
    const std::optional<FullUpdateState>& state() const { return state_; }

    /// True while the chooser's update going is a full update.
    bool running() const;

    /// From the phase's start: a fresh record, then its first phase.
    void start();
    /// A single update of the phase's image, shown as that phase's step (`full` false), or the
    /// full update's own phase.
    void start_image_phase(const FullUpdatePhase& phase, bool full);
    /// The ended run of `kind`: counts only while that image's phase goes on.
    void on_image_complete(const QString& kind, bool success);
    /// A full update's run is about to begin on `handle`: before the first bootloader or
    /// fastboot command, what is listed now is not the run's tester coming back later.
    void note_tester(const std::shared_ptr<DeviceHandle>& handle);
    /// The update stopped or the chooser shut down: a wait for the tester ends.
    void end_wait();

private:
    static std::size_t phase_of(const QString& kind);
    const FullUpdatePhase* current_phase() const;
    void start_phase(std::size_t index);
    /// An image that more images follow is written: the wait for the tester comes next.
    void image_written_more_follow();
    /// The last image is written: the full update is done.
    void last_image_written();
    /// The wait for the tester between two images.
    void start_wait();
    void wait_check(quint64 token);
    /// The image after the wait; only from the wait before it, never over a run that goes on.
    void start_image_after_wait();
    /// The run's own tester, back: "" while its bootloader handle is still open, else the
    /// normal-mode port it is listed on; none while it is not back.
    std::optional<QString> tester_back() const;
    /// The phase at `index` failed (`what_happened`: a run's failure or the wait running out):
    /// the images before it are written, the rest are not. The status line says what happened
    /// and a box follows.
    void fail_at(std::size_t index, const QString& what_happened);

    UpdateChooser& chooser_;
    std::optional<FullUpdateState> state_;
    quint64 wait_token_ = 0; // across full updates: a check of an earlier wait ends
};

} // namespace kvt
