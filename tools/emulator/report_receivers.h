// The small receivers on the configuration server's port: the statistics report
// (POST ".../rest/v2/downloader/track?client_sign=..", a JSON body) and the tracking id service
// (GET ".../api/v1/prodweb/trk?pid=..&os=Windows").
#pragma once

#include "http_server.h"
#include "scenario.h"
#include "stop_signal.h"

class ReportReceivers {
  public:
    ReportReceivers(const StatisticsSettings& statistics, const TrackingIdSettings& trackingId,
                    const StopSignal& stop)
        : statistics_(statistics), trackingId_(trackingId), stop_(stop) {}

    void Mount(httplib::Server& server) const;

  private:
    void AnswerStatistics(const httplib::Request& request, httplib::Response& response) const;
    void AnswerTrackingId(const httplib::Request& request, httplib::Response& response) const;

    const StatisticsSettings& statistics_;
    const TrackingIdSettings& trackingId_;
    const StopSignal& stop_;
};
