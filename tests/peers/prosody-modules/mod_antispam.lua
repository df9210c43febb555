-- A mail server's quarantine service for the tests: answers the namespace
-- talom:iq:antispam over a folder tree of stored mails.
--
-- Layout under antispam_root (copied from antispam_template at load):
--   mailboxes/<name>/Inbox/<id>.eml, Spam/<id>.eml, Folders/<folder>/<id>.eml,
--   filters.txt, allowinbox (a number), display (a shown name)
--   template/   what a user's own mailbox starts as (copied on first use)
-- A user's own mailbox is mailboxes/<user name>. Users whose name starts
-- with "admin" may browse the other mailboxes and index.
-- Saved attachments are served once over the server's HTTP port at a
-- random path. A composed mail (sendmsg) goes to the SMTP sink described
-- by smtpsink.env in antispam_env_dir, through smtprelay.py.

local st = require "util.stanza";
local lfs = require "lfs";
local base64 = require "util.encodings".base64;
local id = require "util.id";

local xmlns = "talom:iq:antispam";
local root = assert(module:get_option_string("antispam_root"), "antispam_root missing");
local template = assert(module:get_option_string("antispam_template"), "antispam_template missing");
local env_dir = module:get_option_string("antispam_env_dir");
local peers_dir = module:get_option_string("antispam_peers_dir");

module:depends("http");

-- Files ---------------------------------------------------------------------

local function is_dir(path) return lfs.attributes(path, "mode") == "directory"; end
local function is_file(path) return lfs.attributes(path, "mode") == "file"; end

local function read_file(path)
	local f = io.open(path, "rb");
	if not f then return nil; end
	local data = f:read("a");
	f:close();
	return data;
end

local function write_file(path, data)
	local f = assert(io.open(path, "wb"));
	f:write(data);
	f:close();
end

local function copy_tree(from, to)
	lfs.mkdir(to);
	for name in lfs.dir(from) do
		if name ~= "." and name ~= ".." then
			local a, b = from .. "/" .. name, to .. "/" .. name;
			if is_dir(a) then copy_tree(a, b); else write_file(b, read_file(a)); end
		end
	end
end

local function remove_tree(path)
	if is_dir(path) then
		for name in lfs.dir(path) do
			if name ~= "." and name ~= ".." then remove_tree(path .. "/" .. name); end
		end
		return lfs.rmdir(path);
	end
	return os.remove(path);
end

local function sorted_entries(path, want_dirs)
	local out = {};
	if not is_dir(path) then return out; end
	for name in lfs.dir(path) do
		if name:sub(1, 1) ~= "." then
			local full = path .. "/" .. name;
			if want_dirs and is_dir(full) then out[#out + 1] = name; end
			if not want_dirs and is_file(full) and name:match("%.eml$") then
				out[#out + 1] = name:sub(1, -5);
			end
		end
	end
	table.sort(out);
	return out;
end

-- A name the client may use for a message, folder or mailbox.
local function plain_name(name)
	return name ~= nil and name ~= "" and name ~= "." and name ~= ".."
		and not name:find("[/\\%z]") and #name <= 255;
end

if not is_dir(root) then
	lfs.mkdir(root);
	copy_tree(template .. "/mailboxes", root .. "/mailboxes");
end

-- Mails ---------------------------------------------------------------------

local function split_mail(text)
	local head, body = text:match("^(.-)\r?\n\r?\n(.*)$");
	if not head then return text, ""; end
	return head, body;
end

local function header(head, name)
	local unfolded = ("\n" .. head):gsub("\r?\n[ \t]+", " ");
	local lname = name:lower();
	for line in unfolded:gmatch("[^\r\n]+") do
		local k, v = line:match("^([^:]+):%s*(.*)$");
		if k and k:lower() == lname then return v; end
	end
	return "";
end

local months = { jan = 1, feb = 2, mar = 3, apr = 4, may = 5, jun = 6,
	jul = 7, aug = 8, sep = 9, oct = 10, nov = 11, dec = 12 };

-- The Date header as a packed DOS date-time.
local function dos_date(value)
	local d, mon, y, h, mi, s = value:match("(%d+)%s+(%a+)%s+(%d+)%s+(%d+):(%d+):?(%d*)");
	if not d then return 0; end
	local m = months[mon:lower():sub(1, 3)] or 1;
	y, d, h, mi, s = tonumber(y), tonumber(d), tonumber(h), tonumber(mi), tonumber(s) or 0;
	return ((y - 1980) << 25) | (m << 21) | (d << 16) | (h << 11) | (mi << 5) | (s // 2);
end

local function param(value, name)
	return value:match(name .. '="([^"]*)"') or value:match(name .. "=([^;%s]+)");
end

-- The attachments of a mail: { name = , data = } in order.
local function attachments(text)
	local head, body = split_mail(text);
	local boundary = param(header(head, "Content-Type"), "boundary");
	local out = {};
	if not boundary then return out; end
	local delim = "--" .. boundary;
	local parts, current = {}, nil;
	for line in (body .. "\n"):gmatch("([^\n]*)\n") do
		line = line:gsub("\r$", "");
		if line == delim or line == delim .. "--" then
			if current then parts[#parts + 1] = table.concat(current, "\n"); end
			current = line == delim and {} or nil;
		elseif current then
			current[#current + 1] = line;
		end
	end
	for _, part in ipairs(parts) do
		local phead, pbody = split_mail(part);
		local name = param(header(phead, "Content-Disposition"), "filename")
			or param(header(phead, "Content-Type"), "name");
		if name then
			local data = pbody;
			if header(phead, "Content-Transfer-Encoding"):lower() == "base64" then
				data = base64.decode((pbody:gsub("%s", ""))) or "";
			end
			out[#out + 1] = { name = name, data = data };
		end
	end
	return out;
end

-- Requests ------------------------------------------------------------------

local served = {};

module:provides("http", {
	name = "antispam";
	route = {
		["GET /*"] = function(event, path)
			local token = path:match("^([^/]+)/");
			local item = token and served[token];
			if not item then return 404; end
			served[token] = nil;
			event.response.headers.content_type = "application/octet-stream";
			return item;
		end;
	};
});

local function fail(origin, stanza, kind, condition, text)
	origin.send(st.error_reply(stanza, kind, condition, text));
	return true;
end

local function own_name(origin) return origin.username; end
local function is_admin(origin) return origin.username:sub(1, 5) == "admin"; end

-- The folder of a mailbox a request names, or nil and an error.
local function mailbox_path(origin, query)
	local m = query:get_child_text("mailboxid") or "";
	if m == "" or m == own_name(origin) then
		local path = root .. "/mailboxes/" .. own_name(origin);
		if not is_dir(path) then copy_tree(template .. "/template", path); end
		return path;
	end
	if not is_admin(origin) then return nil, "forbidden"; end
	if not plain_name(m) or not is_dir(root .. "/mailboxes/" .. m) then return nil, "item-not-found"; end
	return root .. "/mailboxes/" .. m;
end

local function add_items(reply, folder)
	for _, name in ipairs(sorted_entries(folder, false)) do
		local text = read_file(folder .. "/" .. name .. ".eml") or "";
		local head = split_mail(text);
		reply:tag("messageitem")
			:text_tag("id", name)
			:text_tag("subject", header(head, "Subject"))
			:text_tag("from", header(head, "From"))
			:text_tag("to", header(head, "To"))
			:text_tag("date", tostring(dos_date(header(head, "Date"))))
			:text_tag("size", tostring(#text))
			:up();
	end
end

local function reload(origin, stanza, query, box)
	local reply = st.reply(stanza):query(xmlns);
	local folder = query:get_child_text("folder") or "";
	if folder ~= "" then
		if not plain_name(folder) or not is_dir(box .. "/Folders/" .. folder) then
			return fail(origin, stanza, "cancel", "item-not-found", "No such folder");
		end
		reply:tag("folder");
		add_items(reply, box .. "/Folders/" .. folder);
		reply:up();
	else
		reply:tag("inbox"); add_items(reply, box .. "/Inbox"); reply:up();
		reply:tag("spam"); add_items(reply, box .. "/Spam"); reply:up();
	end
	if query:get_child("folders") then
		reply:text_tag("folders", table.concat(sorted_entries(box .. "/Folders", true), ";"));
		reply:text_tag("username", origin.username .. "@" .. origin.host);
		reply:tag("filtersenabled"):up();
		reply:text_tag("filters", read_file(box .. "/filters.txt") or "");
		if is_admin(origin) then
			reply:tag("admin"):up();
			reply:tag("mailboxes");
			for _, name in ipairs(sorted_entries(root .. "/mailboxes", true)) do
				if name ~= own_name(origin) then
					local path = root .. "/mailboxes/" .. name;
					reply:tag("mailbox")
						:text_tag("mailboxid", name)
						:text_tag("mailboxdisplay", ((read_file(path .. "/display") or ""):gsub("%s+$", "")))
						:text_tag("allowinbox", ((read_file(path .. "/allowinbox") or "1"):gsub("%s+$", "")))
						:up();
				end
			end
			reply:up();
		end
	end
	origin.send(reply);
	return true;
end

-- The file of the message an item names (id, spam or inbox, source).
local function message_file(box, item)
	local msg = item:get_child_text("id");
	if not plain_name(msg) then return nil; end
	local source = item:get_child_text("source") or "";
	local folder;
	if source ~= "" then
		if not plain_name(source) then return nil; end
		folder = box .. "/Folders/" .. source;
	elseif item:get_child("spam") then
		folder = box .. "/Spam";
	else
		folder = box .. "/Inbox";
	end
	local path = folder .. "/" .. msg .. ".eml";
	if not is_file(path) then return nil; end
	return path, msg;
end

local function peek(origin, stanza, query, box)
	local item = query:get_child("messageitem");
	local path = item and message_file(box, item);
	if not path then return fail(origin, stanza, "cancel", "item-not-found", "No such message"); end
	local text = read_file(path);
	local reply = st.reply(stanza):query(xmlns);
	reply:tag("attachments");
	for _, a in ipairs(attachments(text)) do reply:text_tag("attachment", a.name); end
	reply:up();
	local maxsize = tonumber(item:get_child_text("maxsize") or "") or 0;
	if maxsize > 0 and #text > maxsize then text = text:sub(1, maxsize); end
	reply:text_tag("bodypeek", text);
	origin.send(reply);
	return true;
end

local function save_attachment(origin, stanza, query, box)
	local item = query:get_child("attachments");
	local path = item and message_file(box, item);
	if not path then return fail(origin, stanza, "cancel", "item-not-found", "No such message"); end
	local index = tonumber(item:get_child_text("attachmentindex") or "");
	local list = attachments(read_file(path));
	local a = index and list[index + 1];
	if not a then return fail(origin, stanza, "modify", "bad-request", "No such attachment"); end
	local token = id.long();
	served[token] = a.data;
	local url = module:http_url() .. "/" .. token .. "/file";
	origin.send(st.reply(stanza):query(xmlns):text_tag("url", url));
	return true;
end

-- move and delete, with the flag rules of the client.
local function move_or_delete(origin, stanza, query, box, op)
	local msg = op:get_child_text("id");
	local source = op:get_child_text("source") or "";
	local destination = op:get_child_text("destination") or "";
	local spam = op:get_child("spam") ~= nil;
	if not plain_name(msg) or (source ~= "" and not plain_name(source))
	   or (destination ~= "" and not plain_name(destination)) then
		return fail(origin, stanza, "modify", "bad-request", "Bad name");
	end
	local from, to;
	if source == "" then
		from = spam and "Spam" or "Inbox";
		to = destination ~= "" and ("Folders/" .. destination) or (spam and "Inbox" or "Spam");
	else
		from = "Folders/" .. source;
		if destination ~= "" then to = "Folders/" .. destination; else to = spam and "Inbox" or "Spam"; end
	end
	local path = box .. "/" .. from .. "/" .. msg .. ".eml";
	if not is_file(path) then return fail(origin, stanza, "cancel", "item-not-found", "No such message"); end
	if op.name == "delete" then
		os.remove(path);
	else
		if not is_dir(box .. "/" .. to) then return fail(origin, stanza, "cancel", "item-not-found", "No such folder"); end
		os.rename(path, box .. "/" .. to .. "/" .. msg .. ".eml");
	end
	origin.send(st.reply(stanza));
	return true;
end

local function filter_line(line)
	return (line:gsub("#.*$", ""):gsub("^%s+", ""):gsub("%s+$", ""));
end

local function change_filters(origin, stanza, box, line, add)
	if not line or line == "" or line:find("[\r\n]") then
		return fail(origin, stanza, "modify", "bad-request", "Bad filter line");
	end
	local file = box .. "/filters.txt";
	local lines = {};
	local removed = false;
	for l in (read_file(file) or ""):gmatch("[^\n]+") do
		if not add and not removed and filter_line(l) == line then removed = true; else lines[#lines + 1] = l; end
	end
	-- New lines go first, ahead of the lists the client does not read.
	if add then table.insert(lines, 1, line); end
	if not add and not removed then return fail(origin, stanza, "cancel", "item-not-found", "No such filter"); end
	write_file(file, table.concat(lines, "\n") .. "\n");
	origin.send(st.reply(stanza));
	return true;
end

local function folder_action(origin, stanza, op, box)
	local action = op.tags[1] and op.tags[1].name;
	local source = op:get_child_text("source") or "";
	local destination = op:get_child_text("destination") or "";
	local folders = box .. "/Folders/";
	if not plain_name(source) then return fail(origin, stanza, "modify", "bad-request", "Bad folder name"); end
	if action == "create" and not is_dir(folders .. source) then
		lfs.mkdir(folders .. source);
	elseif action == "rename" and plain_name(destination) and is_dir(folders .. source)
	       and not is_dir(folders .. destination) then
		os.rename(folders .. source, folders .. destination);
	elseif action == "delete" and is_dir(folders .. source) then
		remove_tree(folders .. source);
	else
		return fail(origin, stanza, "cancel", "not-allowed", "Folder action refused");
	end
	origin.send(st.reply(stanza));
	return true;
end

local function shell_word(text)
	return "'" .. (text:gsub("'", "'\\''")) .. "'";
end

-- The SMTP sink's "host:port", when it runs.
local function smtp_address()
	local text = env_dir and read_file(env_dir .. "/smtpsink.env");
	if not text then return nil; end
	local host = ("\n" .. text):match("\nHOST=([%d%.]+)");
	local port = ("\n" .. text):match("\nPORT=(%d+)");
	return host and port and (host .. ":" .. port);
end

-- A stored message as an SMTP DATA text: CR LF, dots doubled, "." last.
local function data_text(text)
	text = text:gsub("\r?\n", "\r\n");
	text = ("\r\n" .. text):gsub("\r\n%.", "\r\n.."):sub(3);
	if text:sub(-2) ~= "\r\n" then text = text .. "\r\n"; end
	return text .. ".\r\n";
end

local function send_mail(origin, stanza, query, box)
	local smtp = smtp_address();
	if not smtp or not peers_dir then
		return fail(origin, stanza, "cancel", "service-unavailable", "No mail relay");
	end
	local ip = origin.ip or "127.0.0.1";
	if not ip:match("^[%x%.:]+$") then ip = "127.0.0.1"; end
	local command = table.concat({ "python3", shell_word(peers_dir .. "/smtprelay.py"),
		"--smtp", shell_word(smtp), "--from", shell_word(origin.username .. "@" .. origin.host),
		"--client-host", shell_word(ip) }, " ");
	-- A redirect names a stored message instead of carrying one.
	local request = query;
	local msg = query:get_child("sendmsg");
	if not msg:get_child("body") and not msg:get_child("urlhostless") then
		local path = message_file(box, msg);
		if not path then return fail(origin, stanza, "cancel", "item-not-found", "No such message"); end
		request = st.stanza("sendmsg"):text_tag("to", msg:get_child_text("to") or "")
			:text_tag("body", data_text(read_file(path)));
	end
	local relay = io.popen(command, "w");
	if not relay then return fail(origin, stanza, "wait", "internal-server-error", "Relay not started"); end
	-- Carriage returns stay references, so the relay's parser keeps them.
	relay:write((tostring(request):gsub("\r", "&#13;")));
	local ok, _, code = relay:close();
	if not ok then
		return fail(origin, stanza, "cancel", "service-unavailable", "Mail not sent (" .. tostring(code) .. ")");
	end
	origin.send(st.reply(stanza));
	return true;
end

module:hook("iq/self/" .. xmlns .. ":query", function(event)
	local origin, stanza = event.origin, event.stanza;
	local query = stanza.tags[1];
	local box, why = mailbox_path(origin, query);
	if not box then return fail(origin, stanza, "auth", why, "Mailbox refused"); end
	local t = stanza.attr.type;
	if t == "get" and query:get_child("messages") then return reload(origin, stanza, query, box); end
	if t == "get" and query:get_child("messageitem") then return peek(origin, stanza, query, box); end
	if t == "get" and query:get_child("attachments") then return save_attachment(origin, stanza, query, box); end
	if t == "set" then
		local op = query:get_child("move") or query:get_child("delete");
		if op then return move_or_delete(origin, stanza, query, box, op); end
		if query:get_child("addfilter") then
			return change_filters(origin, stanza, box, query:get_child("addfilter"):get_child_text("filteritem"), true);
		end
		if query:get_child("deletefilter") then
			return change_filters(origin, stanza, box, query:get_child("deletefilter"):get_child_text("filteritem"), false);
		end
		if query:get_child("sendmsg") then return send_mail(origin, stanza, query, box); end
		if query:get_child("folderaction") then
			return folder_action(origin, stanza, query:get_child("folderaction"), box);
		end
		if query:get_child("index") then
			if not is_admin(origin) then return fail(origin, stanza, "auth", "forbidden", "Not an administrator"); end
			origin.send(st.reply(stanza));
			return true;
		end
	end
	return fail(origin, stanza, "cancel", "feature-not-implemented", "Unknown request");
end);
