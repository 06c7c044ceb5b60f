// Overlay papers: which papers a run lays, how a paper is scaled to the page
// and where each position is drawn.
#include <cmath>

#include "folvane/engine_util.h"
#include "folvane/mypdf.h"
#include "folvane/mypdf_run.h"
#include "shared/common/fileapi.h"
#include "shared/common/regi.h"

namespace folvane {

using util::num;

void mypdf::choose_papers() {
    // Papers skipped for this run are cleared first.
    if (skipwatermarks) waterbehind = waterfront = layerbehind = layerfront = "";
    // A forced paper replaces the settings' papers for this run.
    const std::string forced = get_forcewatermark();
    if (forced.empty()) {
        nowatermarks = false;
    } else {
        skipwatermarks = true;
        nowatermarks = true;
        waterbehind = waterfront = layerbehind = layerfront = "";
        std::string* positions[] = {&waterbehind, &waterfront, &layerbehind, &layerfront};
        for (int b = 0; b < 4; ++b) {
            const int32_t bit = 1 << b;
            if (watermarkpos & bit) {
                waterbehind = waterfront = layerbehind = layerfront = "";
                *positions[b] = forced;
                watermarkpos -= bit;
            }
        }
    }
    // Without a forced or skipped paper, the papers come from the settings.
    if (!nowatermarks && !skipwatermarks) {
        waterbehind = util::lower(util::setting("waterbehind"));
        waterfront = util::lower(util::setting("waterfront"));
        layerbehind = util::lower(util::setting("layerbehind"));
        layerfront = util::lower(util::setting("layerfront"));
    }
}

void mypdf::lay_paper(const std::string& ininame) {
    Drawing& d = *pdf_;
    // The paper's picture, resolution and paper size from its ini file.
    const std::string emf = fileapi::ini_read("PAGE", "emfname", "", ininame);
    const std::string paperdpi = fileapi::ini_read("PAGE", "dpi", "", ininame);
    const std::string papersize = fileapi::ini_read("PAGE", "papersize", "", ininame);
    // A paper of the job's own paper keeps its size; another one is
    // stretched by its size in points over the page's.
    double fx = 1, fy = 1;
    const auto code = util::whole(papersize);
    if (code && *code != get_origpaper()) {
        const auto emfy = util::number(fileapi::ini_read("PAGE", "emfy", "", ininame));
        const auto emfx = util::number(fileapi::ini_read("PAGE", "emfx", "", ininame));
        const double height = d.page_height();
        const double width = d.page_width();
        fy = emfy ? *emfy * 842 / 29700 / height : NAN;
        fx = emfx ? *emfx * 595 / 21000 / width : NAN;
    }
    // A paper without a resolution, or a page or paper without a size,
    // has no scale: nothing is drawn at this position.
    const double used = d.used_dc_resolution();
    const auto resolution = util::number(paperdpi);
    const double base = resolution && *resolution > 0 ? used / *resolution : NAN;
    const double sy = base / fy;
    const double sx = base / fx;
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0) {
        regi::write_log("paper " + ininame + " has no scale (dpi: " + paperdpi + ") - not drawn");
        return;
    }
    // Draw the paper's picture at that scale.
    d.play_emf_file(emf, sx, sy);
}

void mypdf::make_templates(Run& run) {
    Drawing& d = *pdf_;
    auto build = [&](const std::string& paper, int32_t& number) {
        if (paper.empty()) return;
        number = d.next_template_number();
        d.template_drawing(true);
        d.page_width(run.docwidth);
        d.page_height(run.docheight);
        d.orientation(get_oriantation());
        lay_paper(paper);
        d.template_drawing(false);
    };
    build(waterbehind, run.tpl_behind);
    build(waterfront, run.tpl_front);
}

void mypdf::overlays_behind(Run& run) {
    if (!waterbehind.empty()) pdf_->place_template(run.tpl_behind);
    if (!layerbehind.empty()) lay_paper(layerbehind);
}

void mypdf::overlays_front(Run& run) {
    if (!layerfront.empty()) lay_paper(layerfront);
    if (!waterfront.empty()) pdf_->place_template(run.tpl_front);
}

}  // namespace folvane
