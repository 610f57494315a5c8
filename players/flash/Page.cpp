/*
 * Produces everything the web side needs as plain strings: the movie's address, the HTML page that
 * configures and starts the Ruffle player, the script that carries invoke requests, the parser for
 * command console messages, and what the zvflash scheme answers for each path. The page asks only
 * for addresses under options.origin, and ResolveRequest answers only the page path, the movie's
 * relative path and single files of the player folder. The two must agree: MovieAddress encodes
 * movie.relative, and the handler compares the decoded path with "/" + relative.
 */
#include "players/flash/Page.h"

#include <filesystem>
#include <system_error>

namespace zv::flash {

namespace fs = std::filesystem;

std::string PercentEncodePath(std::string_view path) {
    // Each byte is split into its high and low nibble and written with upper-case hex digits, so a
    // space (0x20) becomes %20, and each UTF-8 byte of a non-ASCII name is encoded separately.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string HtmlEscape(std::string_view text) {
    // Both kinds of quote are escaped, so the result fits either attribute quoting; BuildPage uses
    // double quotes.
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string MovieAddress(const ConfinedMovie &movie) {
    return std::string(kOrigin) + "/" + PercentEncodePath(movie.relative);
}

// Default options: 800 x 500, origin kOrigin, no command script and no parameters.
std::string BuildPage(const std::string &movie_address) { return BuildPage(movie_address, PageOptions{}); }

namespace {

// Commands go out as console messages, so the page needs no channel object of the host's.
constexpr char kCommandScript[] =
    "p.onFSCommand=function(c,a){console.info(\"zvFlashCommand\\n\"+String(c)+\"\\n\"+(a==null?\"\":String(a)"
    "));"
    "return true;};"
    "s.invoke=function(x){try{var d=new DOMParser().parseFromString(x,\"text/xml\").documentElement,"
    "n=d.getAttribute(\"name\"),v=[],e=d.getElementsByTagName(\"arguments\")[0];"
    "if(e)for(var i=0;i<e.children.length;i++){var k=e.children[i];"
    "v.push(k.tagName===\"number\"?Number(k.textContent):k.tagName===\"true\"?true:"
    "k.tagName===\"false\"?false:k.textContent);}"
    "if(n&&typeof p[n]===\"function\")p[n].apply(p,v);}catch(err){}};";

}  // namespace

// The order of scripts matters. The player's configuration and the fetch wrapper are set up before
// ruffle.js loads, and the stage script runs after it, creating the player and loading the movie
// named by the data-movie attribute. The content policy keeps loads on the origin plus blob: and
// data:, the same schemes the profile's interceptor lets through. It admits inline script for the
// page's own scripts and wasm-unsafe-eval so the player can compile its WebAssembly.
std::string BuildPage(const std::string &movie_address, const PageOptions &options) {
    const std::string &origin = options.origin;
    // The same size is applied to the body, the stage div and the player element; with the
    // defaults it is "width:800px;height:500px;".
    const std::string size =
        "width:" + std::to_string(options.width) + "px;height:" + std::to_string(options.height) + "px;";
    // The movie's address reaches the script only through an attribute, never as script text.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src " +
           origin + " blob: data:; script-src " + origin + " 'unsafe-inline' 'wasm-unsafe-eval'; style-src " +
           origin +
           " 'unsafe-inline'\">"
           "<style>html,body{margin:0;padding:0;border:0;overflow:hidden;background:transparent;" +
           size + "}#stage{" + size +
           "}</style>"
           "<script>window.RufflePlayer={config:{"
           "publicPath:\"" +
           origin + "/" + kPlayerFolder +
           "/\","
           "polyfills:false,autoplay:\"on\",unmuteOverlay:\"hidden\",splashScreen:false,"
           "contextMenu:\"off\",menu:false,wmode:\"transparent\",backgroundColor:null,"
           "letterbox:\"off\",warnOnUnsupportedContent:false,showSwfDownload:false,"
           "openUrlMode:\"deny\"," +
           // The player hands fscommand (and ExternalInterface) to the page only with script access and
           // full networking; the page's content policy still keeps every request on our origin.
           std::string(options.commands ? "allowScriptAccess:true,allowNetworking:\"all\","
                                        : "allowNetworking:\"none\",") +
           "upgradeToHttps:false,allowFullscreen:false,"
           "quality:\"high\",logLevel:\"error\"}};"
           "window.zvFlash={state:\"no-player\",playing:false};"
           // the web engine's fetch knows no scheme of ours (the player fetches its code and the
           // movie), so the page's own files come through XMLHttpRequest
           "(function(){var f=window.fetch,o=\"" +
           origin +
           "/\";"
           "window.fetch=function(r,i){var u=typeof r===\"string\"?r:(r&&r.url)||String(r);"
           "u=new URL(u,location.href).href;"
           "if(u.indexOf(o)!==0)return f.call(window,r,i);"
           "return new Promise(function(ok,no){var x=new XMLHttpRequest();x.open(\"GET\",u);"
           "x.responseType=\"arraybuffer\";"
           "x.onload=function(){if(x.status!==200)return no(new TypeError(\"Failed to fetch\"));"
           "var a=new Response(x.response,{status:200,headers:{\"Content-Type\":"
           "x.getResponseHeader(\"Content-Type\")||\"application/octet-stream\"}});"
           // the player takes the movie's own address from the answer
           "Object.defineProperty(a,\"url\",{value:u});ok(a);};"
           "x.onerror=function(){no(new TypeError(\"Failed to fetch\"));};x.send();});};})();"
           "</script>"
           "<script src=\"" +
           origin + "/" + kPlayerFolder +
           "/ruffle.js\"></script>"
           "</head><body><div id=\"stage\" data-movie=\"" +
           HtmlEscape(movie_address) + "\" data-parameters=\"" + HtmlEscape(options.parameters) +
           "\"></div>"
           "<script>(function(){"
           "var s=window.zvFlash,stage=document.getElementById(\"stage\");"
           "if(!window.RufflePlayer||!window.RufflePlayer.newest)return;"
           "var p=window.RufflePlayer.newest().createPlayer();"
           "p.style.width=\"" +
           std::to_string(options.width) +
           "px\";"
           "p.style.height=\"" +
           std::to_string(options.height) +
           "px\";"
           "stage.appendChild(p);" +
           std::string(options.commands ? kCommandScript : "") +
           "p.addEventListener(\"loadedmetadata\",function(){s.state=\"loaded\";});"
           "setInterval(function(){try{s.playing=s.state===\"loaded\"&&p.ruffle().isPlaying;}catch(e){}},50);"
           "s.state=\"loading\";"
           "p.ruffle().load(stage.dataset.parameters?{url:stage.dataset.movie,parameters:stage.dataset."
           "parameters}"
           ":{url:stage.dataset.movie}).catch(function(e){s.state=\"failed\";s.error=String(e)"
           ";});"
           "})();</script></body></html>";
}

std::optional<FlashCommand> ParseCommandMessage(std::string_view message) {
    // A message must be the tag, a newline, the command, a newline and the arguments. For example,
    // "zvFlashCommand\nquit\n" yields command "quit" with empty arguments. A bare tag, or a
    // message with no second newline, yields nothing.
    const std::string_view tag = kCommandTag;
    if (message.size() <= tag.size() || message.substr(0, tag.size()) != tag || message[tag.size()] != '\n')
        return std::nullopt;
    message.remove_prefix(tag.size() + 1);
    const size_t end = message.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    // Only the first newline after the tag and command splits the message, so the arguments may
    // themselves contain newlines.
    return FlashCommand{std::string(message.substr(0, end)), std::string(message.substr(end + 1))};
}

std::string InvokeScript(std::string_view xml) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string literal = "\"";
    for (unsigned char c : xml) {
        // markup and quotes as escapes too, so the literal cannot end early in any context
        if (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'') {
            literal += "\\u00";
            literal += kHex[c >> 4];
            literal += kHex[c & 15];
        } else {
            literal += char(c);
        }
    }
    literal += "\"";
    // The chain of checks makes the script do nothing when the page was built without the command
    // script.
    return "window.zvFlash&&window.zvFlash.invoke&&window.zvFlash.invoke(" + literal + ");";
}

namespace {

std::string MimeOf(const fs::path &file) {
    // Only the last extension counts and the comparison is case-sensitive, so ".SWF" falls through
    // to application/octet-stream.
    const std::string ext = file.extension().string();
    if (ext == ".js") return "text/javascript";
    if (ext == ".wasm") return "application/wasm";
    if (ext == ".swf") return "application/x-shockwave-flash";
    return "application/octet-stream";
}

}  // namespace

std::optional<Served> ResolveRequest(const std::string &program_dir, const ConfinedMovie &movie,
                                     std::string_view request_path) {
    // The page path is checked first, then the movie's exact relative path, so the movie is served
    // even though it lies outside the player folder.
    if (request_path == kPagePath) return Served{Served::Page, {}, "text/html"};
    if (request_path == "/" + movie.relative) return Served{Served::File, movie.path, MimeOf(movie.path)};
    // one plain file name inside the player folder; no deeper paths, no links out of it
    const std::string prefix = std::string("/") + kPlayerFolder + "/";
    // substr clamps to the string's length, so a path shorter than the prefix simply compares
    // unequal.
    if (request_path.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view name = request_path.substr(prefix.size());
    // Rejecting "/" keeps the lookup one level deep, and "." and ".." would name the folder itself
    // or its parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return std::nullopt;
    std::error_code ec;
    // Unlike weakly_canonical, canonical fails on a missing path, so an absent player folder or
    // file yields nothing.
    const fs::path folder = fs::canonical(fs::path(program_dir) / kPlayerFolder, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(folder / std::string(name), ec);
    // Comparing the resolved parent with the resolved folder rejects a name that is a link to
    // somewhere outside. A link to another file in the same folder is still accepted, and
    // is_regular_file excludes folders.
    if (ec || file.parent_path() != folder || !fs::is_regular_file(file, ec)) return std::nullopt;
    return Served{Served::File, file.string(), MimeOf(file)};
}

}  // namespace zv::flash
