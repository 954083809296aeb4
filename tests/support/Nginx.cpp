/*
 * Runs nginx out of a private work folder, with a configuration generated for the port
 * ProxyProcess picked. The folders and the password file are made first; Start then calls back for
 * the configuration and the command line on every attempt.
 */
#include "tests/support/Nginx.h"

#include <sys/stat.h>

#include "tests/support/fixtures.h"

namespace tmtest {

Nginx::Nginx(const std::string& cert, const std::string& key, const std::string& extraLocations) {
  const std::string w = workDir_;
  ::mkdir((w + "/www").c_str(), 0700);
  ::mkdir((w + "/www/dav").c_str(), 0700);
  ::mkdir((w + "/www/private").c_str(), 0700);
  ::mkdir((w + "/tmp").c_str(), 0700);
  // {PLAIN} makes nginx compare the password as it stands, so no hash is needed.
  WriteConfig("htpasswd", "user:{PLAIN}pass\n");
  Start("nginx", [&] {
    // Both "off" settings keep nginx in the one process that was started, so the process listening
    // is the one pid_ names. The temp paths lie under the work folder because nginx's built-in
    // ones may not be writable for an ordinary user.
    std::string conf = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + w + "/nginx.pid;\nerror_log " + w +
                       "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
                       "  log_format conn '$connection $request $status';\n  access_log " + w + "/access.log conn;\n"
                       "  client_body_temp_path " + w + "/tmp/body;\n  proxy_temp_path " + w + "/tmp/proxy;\n"
                       "  fastcgi_temp_path " + w + "/tmp/fastcgi;\n  uwsgi_temp_path " + w + "/tmp/uwsgi;\n"
                       "  scgi_temp_path " + w + "/tmp/scgi;\n  keepalive_requests 1000;\n  sendfile on;\n"
                       "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + (cert.empty() ? "" : " ssl") + ";\n";
    if (!cert.empty())
      conf += "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key +
              ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n";
    // A body size of 0 lifts the upload limit. extraLocations lands verbatim inside the server
    // block, so it must consist of complete directives.
    conf += "    root " + w + "/www;\n"
            "    location /dav/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }\n"
            "    location /private/ { auth_basic \"r\"; auth_basic_user_file " + w + "/htpasswd; }\n" +
            extraLocations + "  }\n}\n";
    // -e covers errors raised before the configuration's own error_log is read.
    return std::vector<std::string>{"/usr/sbin/nginx", "-e", w + "/error.log", "-p", w, "-c",
                                    WriteConfig("nginx.conf", conf)};
  });
}

std::string Nginx::AccessLog() const { return ReadFile(workDir_ + "/access.log"); }

}  // namespace tmtest
