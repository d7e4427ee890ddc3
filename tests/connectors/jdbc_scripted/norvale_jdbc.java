// A scripted stand-in for the bridge's Java class, so the tests can give the
// C++ side exact Java results: getTables echoes its URL ("null" gives a null
// string), connect fails unless the URL is "ok", getData holds a null.
public class norvale_jdbc {
    public static int connect(String url, String user, String password) { return url.equals("ok") ? 1 : 0; }
    public static String getTables(String url, String user, String password) {
        return url.equals("null") ? null : url;
    }
    public static int prepareSql(String url, String user, String password, String sql) { return 1; }
    public static int getFieldCount() { return 2; }
    public static String[] getFieldMetaData() { return new String[] {"A;VARCHAR;1;1;0;YES", "B;VARCHAR;1;1;0;YES"}; }
    public static int fetchData() { return 1; }
    public static String[] getData() { return new String[] {null, "x"}; }
    public static void finishFetch() {}
    public static String getlastErrorMessage() { return "scripted failure"; }
}
